# Fails when a pattern of a GoogleTest filter selects no test of a test program. A filter that
# matches nothing runs 0 cases and passes, so a test renamed away from its ThreadSanitizer
# pattern would drop out of the race checking without a sign; run after every link instead, a
# stale pattern stops the build and names itself.
#
#   cmake -DPROGRAM=<test program> -DFILTER=<gtest filter> -P CheckTestFilter.cmake
#
# Every positive pattern (the ':'-separated ones before the first '-') must select at least one
# test once the negative patterns are taken away.
if(NOT PROGRAM OR NOT FILTER)
  message(FATAL_ERROR "CheckTestFilter.cmake needs PROGRAM and FILTER")
endif()
get_filename_component(program_name "${PROGRAM}" NAME)

string(FIND "${FILTER}" "-" dash_at)
if(dash_at EQUAL -1)
  set(positive "${FILTER}")
  set(negative "")
else()
  string(SUBSTRING "${FILTER}" 0 ${dash_at} positive)
  string(SUBSTRING "${FILTER}" ${dash_at} -1 negative)
endif()
if(positive STREQUAL "")
  set(positive "*")  # GoogleTest reads a filter of negative patterns only as "*-..."
endif()

string(REPLACE ":" ";" patterns "${positive}")
foreach(pattern IN LISTS patterns)
  execute_process(COMMAND "${PROGRAM}" --gtest_list_tests "--gtest_filter=${pattern}${negative}"
    OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program_name}: listing its tests failed (${status}):\n${errors}")
  endif()
  # The listing puts suites at the start of a line and their tests indented below them.
  string(REGEX MATCH "(^|\n)  [^ \n]" one_test "${listed}")
  if(one_test STREQUAL "")
    message(FATAL_ERROR "${program_name}: the ThreadSanitizer filter pattern \"${pattern}\" "
      "(of \"${FILTER}\") selects no test; make it match the tests it is meant to run")
  endif()
endforeach()
