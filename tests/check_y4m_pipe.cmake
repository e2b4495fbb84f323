# Runs `tolvane run - -` (under an emulator when one is given, its words
# separated by "|") with a Y4M stream on standard input and checks standard
# output against the expected stream byte for byte: both must be binary.
#   cmake -DEMULATOR=... -DPROGRAM=... -DINPUT=... -DEXPECTED=... -DWORK_DIR=... -P check_y4m_pipe.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(
  COMMAND ${emulator} ${PROGRAM} run - -
  INPUT_FILE ${INPUT}
  OUTPUT_FILE ${WORK_DIR}/out.y4m
  RESULT_VARIABLE result
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "tolvane run - - failed (${result}): ${errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/out.y4m ${EXPECTED}
                RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "${WORK_DIR}/out.y4m differs from ${EXPECTED}")
endif()
