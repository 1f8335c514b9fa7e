# add_output_test(<target> <expected-file>)
#
# Adds the test <target>.output, which runs the program as a process and
# checks that it writes exactly the bytes of <expected-file> to stdout,
# nothing to stderr, and exits 0, also with arguments and a closed stdin; and
# that it reports a failed write of its output and exits 1.
function(add_output_test target expected)
  add_test(NAME ${target}.output
    COMMAND ${CMAKE_COMMAND}
      -DPROGRAM=$<TARGET_FILE:${target}>
      -DNAME=${target}
      -DEXPECTED=${expected}
      -P ${PROJECT_SOURCE_DIR}/cmake/ExpectOutput.cmake)
  set_tests_properties(${target}.output PROPERTIES TIMEOUT 60)
endfunction()
