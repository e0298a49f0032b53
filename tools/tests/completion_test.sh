#!/usr/bin/env bash
# The bash completion offers every command and option the command's --help
# lists, and no other; option values complete to files of the right kind.
# Usage: completion_test.sh DRAVELON COMPLETION_FILE
set -uo pipefail
command=$1
source "$2"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# What the completion offers for the words given, the last being completed.
offers() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _dravelon
  printf '%s\n' "${COMPREPLY[@]}" | sort -u
}

# The names in an indented "Title:" section of a help text.
section() { awk -v title="$1:" '$0 == title { on = 1; next } on && /^$/ { on = 0 } on' ; }

commands=$("$command" --help | section Subcommands | awk '/^  [a-z]/ { print $1 }' | sort -u)
[ -n "$commands" ] || fail "dravelon --help lists no commands"
expected=$(printf '%s\n' $commands --help --version | sort -u)
[ "$(offers dravelon '')" = "$expected" ] || fail "commands: offered $(offers dravelon '' | tr '\n' ' '), listed $(echo $expected)"

for sub in $commands; do
  listed=$("$command" "$sub" --help | section Options | grep -oE '^ +(-[a-z],)?--[a-z][a-z-]*' |
           grep -oE -- '--[a-z][a-z-]*' | sort -u)
  offered=$(offers dravelon "$sub" --)
  [ "$offered" = "$listed" ] || fail "$sub: offered $(echo $offered), listed $(echo $listed)"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/folder"
touch "$scratch/circles.csv" "$scratch/frame.png" "$scratch/results.jsonl"
expect_offers() {
  local want=$1
  shift
  local got
  got=$(offers "$@" | xargs -n1 basename 2>/dev/null | sort -u | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "$*: offered '$got', expected '$want'"
}
expect_offers "circles.csv folder " dravelon sweep --circles "$scratch/"
expect_offers "folder frame.png " dravelon check f.png --overlay "$scratch/"
expect_offers "circles.csv folder results.jsonl " dravelon sweep --results "$scratch/"
expect_offers "folder " dravelon check f.png --out "$scratch/"
expect_offers "" dravelon check f.png --eye ""
expect_offers "pad scale " dravelon sweep --fit ""

((failures == 0)) && echo "completion: every command and option of --help is offered"
exit $((failures > 0))
