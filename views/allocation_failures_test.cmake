# Runs the views driver built with the allocation injector, failing its first,
# second, ... allocation until a run sees no failure.
#
#   cmake -DPROGRAM=<views_demo_failing> -DEXPECTED=<normal output> -P allocation_failures_test.cmake
#
# Every run must exit 0 with an empty stderr. A failing run prints one line:
# "OutOfMemoryException!" when the storage of one of the two text views built
# from values (the first two allocations) fails, and the message of the
# standard allocation failure for any later one (the assignment, the two
# free-store views, the copy's text). The first run that prints the normal
# output ends the loop.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RunProgram.cmake)

require_defined(PROGRAM EXPECTED)
file(READ "${EXPECTED}" normal)
# What std::bad_alloc::what() returns in libstdc++.
set(bad_alloc_line "std::bad_alloc\n")

set(failAt 1)
while(TRUE)
  set(ENV{FAIL_ALLOCATION} ${failAt})
  set(label "allocation ${failAt} failing")
  run_program("${label}" out "${PROGRAM}" ignored --arguments)
  if(out STREQUAL normal)
    break()
  endif()
  if(failAt LESS_EQUAL 2)
    set(expected "OutOfMemoryException!\n")
  else()
    set(expected "${bad_alloc_line}")
  endif()
  if(NOT out STREQUAL expected)
    message(SEND_ERROR "${label}: expected '${expected}', got '${out}'")
  endif()
  math(EXPR failAt "${failAt} + 1")
  if(failAt GREATER 100)
    message(FATAL_ERROR "still failing after 100 allocations")
  endif()
endwhile()

math(EXPR failures "${failAt} - 1")
if(failures LESS 3)
  message(SEND_ERROR "only ${failures} allocations failed; the driver makes more")
endif()
message(STATUS "${failures} allocations failed in turn, each reported on one line")
