# The Python module is built on frames/ alone: no code of the command (its
# namespace dravelon::tool: the sweep's run, the plot, the signal handlers).
execute_process(COMMAND ${NM} -C ${MODULE} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]*dravelon::tool::[^\n]*" found "${symbols}")
if(found)
  message(FATAL_ERROR "${MODULE} holds the command's code: ${found}")
endif()
string(FIND "${symbols}" "dravelon::frames::JudgeFrame" judges)
if(judges EQUAL -1)
  message(FATAL_ERROR "${MODULE} does not hold frames/' JudgeFrame, so this check looks at the wrong file")
endif()
