# cmake -P script: the man page dravelon(1), made by help2man from the
# command's own --help, with the --help of each command it lists as a
# section of its own; gzipped, as Debian installs man pages.
#   -DCOMMAND=the built dravelon  -DHELP2MAN=help2man  -DGZIP=gzip
#   -DOUTPUT=.../dravelon.1.gz
include(${CMAKE_CURRENT_LIST_DIR}/DravelonRun.cmake)

run(${COMMAND} --help)
string(REGEX MATCH "\nSubcommands:\n(  [^\n]*\n)+" listed "${output}")
string(REGEX MATCHALL "\n  [a-z]+" names "${listed}")
if(NOT names)
  message(FATAL_ERROR "${COMMAND} --help lists no commands")
endif()

set(include "[COMMANDS]\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  run(${COMMAND} ${name} --help)
  # Shown as it is printed: roff's escape character and a control
  # character at the start of a line are taken literally.
  string(REPLACE "\\" "\\e" help "${output}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(REPLACE "-" "\\-" help "${help}")
  string(APPEND include ".SS \"dravelon ${name}\"\n.nf\n${help}\n.fi\n")
endforeach()

get_filename_component(directory ${OUTPUT} DIRECTORY)
set(page ${directory}/dravelon.1)
file(WRITE ${page}.h2m "${include}")
run(${HELP2MAN} --no-info --section=1 --include=${page}.h2m
    "--name=are the eyes of an iris-camera frame in focus, and why" --output=${page} ${COMMAND})
run(${GZIP} -9nf ${page})
