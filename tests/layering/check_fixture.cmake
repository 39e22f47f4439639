# The include check run on a small tree with one include of each kind it must refuse: it must
# fail and name each file and line, and let the downward and own includes pass.
execute_process(
  COMMAND ${PYTHON} ${CHECKER} ${FIXTURE} ${FIXTURE}/no_build_tree ${FIXTURE}/library_map.txt
          ${FIXTURE}/library_links.txt
  OUTPUT_VARIABLE output
  RESULT_VARIABLE result)
file(READ ${EXPECTED} expected)
if(NOT result EQUAL 1 OR NOT output STREQUAL expected)
  message(FATAL_ERROR "The include check gave status ${result} and\n${output}\nwhere status 1 and\n"
                      "${expected}\nwere expected")
endif()
