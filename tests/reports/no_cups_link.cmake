# Fails when a program needs libcups at start: the printer library is loaded
# only when a report goes to the printer. Run with -DPROGRAMS="a;b;...".
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ldd ${program} OUTPUT_VARIABLE needed ERROR_VARIABLE needed
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "ldd ${program} failed: ${needed}")
  endif()
  if(needed MATCHES "libcups")
    message(FATAL_ERROR "${program} is linked with libcups:\n${needed}")
  endif()
endforeach()
