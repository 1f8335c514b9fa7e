# The dedup_views_coverage target: a gcovr report of the library and program
# sources (tests and test-only helpers left out) over the .gcda files that a
# test run of a --coverage build left: a summary on the console and an HTML
# report, coverage.html, in the build tree.

find_program(GCOVR_EXECUTABLE gcovr REQUIRED)

add_custom_target(dedup_views_coverage
  COMMAND ${GCOVR_EXECUTABLE}
    --root ${PROJECT_SOURCE_DIR}
    --object-directory ${PROJECT_BINARY_DIR}
    --filter ${PROJECT_SOURCE_DIR}/dedup/
    --filter ${PROJECT_SOURCE_DIR}/views/
    --filter ${PROJECT_SOURCE_DIR}/console/
    --exclude ".*_test\\.cpp$"
    --exclude ".*_benchmark\\.cpp$"
    --exclude ".*_fuzz\\.cpp$"
    --exclude ".*/testing/.*"
    --exclude-directories "${PROJECT_BINARY_DIR}/packaging"
    --exclude-unreachable-branches
    --exclude-throw-branches
    --print-summary
    --txt
    --html-details ${PROJECT_BINARY_DIR}/coverage.html
  USES_TERMINAL
  COMMENT "Coverage report: ${PROJECT_BINARY_DIR}/coverage.html")

# Every build starts the counts afresh: counts left from objects since rebuilt
# would not merge (libgcov reports a checksum mismatch on stderr).
add_custom_target(dedup_views_coverage_reset ALL
  COMMAND ${CMAKE_COMMAND} -DDIR=${PROJECT_BINARY_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/RemoveCoverageCounts.cmake
  COMMENT "Removing old coverage counts")
