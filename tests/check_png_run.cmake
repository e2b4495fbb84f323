# Runs `tolvane run` on a PNG (under an emulator when one is given, its words
# separated by "|") and checks the result against the expected picture, byte
# for byte, plus the before/after picture and the absence of stray files.
#   cmake -DEMULATOR=... -DPROGRAM=... -DINPUT=... -DEXPECTED=... -DWORK_DIR=... -P check_png_run.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(
  COMMAND ${emulator} ${PROGRAM} run ${INPUT} ${WORK_DIR}/out.png --compare ${WORK_DIR}/compare.png
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "tolvane run failed (${result}): ${output}${errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/out.png ${EXPECTED}
                RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "${WORK_DIR}/out.png differs from ${EXPECTED}")
endif()
# The before/after picture: a PNG twice as wide (plus a 4-pixel gap) as the input.
file(READ ${INPUT} input_header LIMIT 24 HEX)
file(READ ${WORK_DIR}/compare.png compare_header LIMIT 24 HEX)
string(SUBSTRING "${input_header}" 32 8 input_width_hex)
string(SUBSTRING "${compare_header}" 32 8 compare_width_hex)
math(EXPR input_width "0x${input_width_hex}")
math(EXPR compare_width "0x${compare_width_hex}")
math(EXPR expected_width "2 * ${input_width} + 4")
if(NOT compare_width EQUAL expected_width)
  message(FATAL_ERROR "before/after picture is ${compare_width} wide, expected ${expected_width}")
endif()
file(GLOB leftovers ${WORK_DIR}/*.tmp)
if(leftovers)
  message(FATAL_ERROR "temporary files left behind: ${leftovers}")
endif()
