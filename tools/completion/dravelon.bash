# bash completion for dravelon(1)

_dravelon_files() {
  # Folders, and files whose names end in one of the extensions given.
  local extension
  COMPREPLY=($(compgen -d -- "$cur"))
  for extension in "$@"; do
    COMPREPLY+=($(compgen -f -X "!*.$extension" -- "$cur"))
  done
}

_dravelon() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local command="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      check | sweep | locate | evaluate | demo | watch) command=${COMP_WORDS[i]}; break ;;
    esac
  done
  compopt -o filenames 2>/dev/null
  case $prev in
    --out) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --overlay | --plot) _dravelon_files png; return ;;
    --circles | --csv) _dravelon_files csv CSV; return ;;
    --results) _dravelon_files csv json jsonl; return ;;
    --eye | --jobs | --top | --frame | --camera-size | --fps | --raw | --port | --listen) COMPREPLY=(); return ;;
    --fit) COMPREPLY=($(compgen -W "pad scale" -- "$cur")); return ;;
    --rank-by) COMPREPLY=($(compgen -W "focus-then-opinion verdict-edge second-opinion usable-iris-area iris-sclera-contrast iris-pupil-contrast pupil-circularity grey-scale-utilisation iris-radius iris-diameter iris-diameter-enrolment pupil-dilation iris-pupil-concentricity margin-adequacy sharpness window-sharpness" -- "$cur")); return ;;
  esac
  local options
  case $command in
    "") COMPREPLY=($(compgen -W "check sweep locate evaluate demo watch --help --version" -- "$cur")); return ;;
    check) options="--frame --eye --fit --out --overlay --json --help" ;;
    sweep) options="--circles --fit --rank-by --results --plot --no-quality --jobs --top --no-tracking --json --help" ;;
    locate) options="--json --csv --jobs --help" ;;
    evaluate) options="--fit --iris --json --help" ;;
    demo) options="--out --jobs --help" ;;
    watch) options="--fit --every-frame --camera-size --fps --raw --port --listen --out --keep-serving --text --results --help" ;;
  esac
  if [[ $cur == -* || $command == demo ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

complete -F _dravelon dravelon
