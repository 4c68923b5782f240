# Checks the engine's link: zlib's four compression entry points that libpng calls are
# defined by the engine itself (zdeflate's shim) and exported, so that they take the place of
# the shared zlib's; and the engine needs no other compression function of zlib's.
#   cmake -DNM=<nm> -DBINARY=<core> -P check_core_zlib_symbols.cmake
execute_process(COMMAND ${NM} -D --defined-only ${BINARY} OUTPUT_VARIABLE defined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${BINARY}")
endif()
foreach(symbol deflateInit2_ deflateReset deflate deflateEnd)
  if(NOT defined MATCHES " T ${symbol}\n")
    message(FATAL_ERROR "${BINARY} does not export its own ${symbol}")
  endif()
endforeach()
execute_process(COMMAND ${NM} -D --undefined-only ${BINARY} OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
string(REGEX MATCHALL "U (deflate|compress|gz)[A-Za-z0-9_]*" wanted "${undefined}")
if(wanted)
  message(FATAL_ERROR "${BINARY} calls zlib's compressor: ${wanted}")
endif()
