# cmake -DPROGRAM=test_program -DCASE=Suite.Name -P require_case.cmake
# Fails unless the Google Test program has the case: a property meant for it would otherwise be
# set on a name no ctest test has, which ctest ignores without a word.
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests "--gtest_filter=${CASE}"
  OUTPUT_VARIABLE listed RESULT_VARIABLE status)
string(REGEX MATCH "\n  [^\n]" found "${listed}")
if(NOT status EQUAL 0 OR NOT found)
  message(FATAL_ERROR "${PROGRAM} has no case ${CASE}, which its declaration gives properties of its own")
endif()
