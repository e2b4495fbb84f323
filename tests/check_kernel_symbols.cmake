# Checks that the files built with wider instruction sets (the row kernels,
# the AVX-512 luma plane conversions) define no symbol that other files could
# link to besides their own entry points: any
# other (an inline function or template instance of a shared header, built
# with that file's flags) could be the copy the linker keeps for baseline
# code, which would then run those instructions on CPUs without them.
# Run with -DNM=... -DOBJECTS=<the core library's objects, ;-separated>.
set(checked 0)
foreach(object IN LISTS OBJECTS)
  if(NOT object MATCHES "(row_kernels_[a-z0-9]+|luma_planes_avx512)\\.cpp\\.(o|obj)$")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  execute_process(COMMAND ${NM} -C --defined-only ${object}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm could not read ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  foreach(line IN LISTS lines)
    # Global (upper case) and weak (v, w, u) symbols only; N marks debugging
    # sections.
    if(NOT line MATCHES "^[0-9a-fA-F]* [A-MO-Zuvw] (.*)$")
      continue()
    endif()
    set(symbol "${CMAKE_MATCH_1}")
    # The unwinder's reference to the C++ personality routine is data; the
    # 32-bit position-independent code's thunks (the return address into a
    # register) are the same two instructions in every file.
    if(symbol MATCHES "^DW\\.ref\\." OR symbol MATCHES "^__x86\\.get_pc_thunk\\.[a-z]+$")
      continue()
    endif()
    if(NOT symbol MATCHES "^_?tolvane::(Sse2|Avx2|Avx512)RowKernels\\(tolvane::UpcomingCache\\)$" AND
       NOT symbol MATCHES "^_?tolvane::host::avx512::(CodesToPixels|Comp0ToCodes|ExchangeCodes)\\(")
      message(FATAL_ERROR "${object} defines ${symbol}")
    endif()
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no row kernel objects among [${OBJECTS}]")
endif()
