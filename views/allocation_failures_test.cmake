# Runs the views driver built with the allocation injector with its first,
# second, ... allocation failing, and checks the one line that each run
# prints against the driver's exact allocation sequence.
#
#   cmake -DPROGRAM=<views_demo_failing> -DEXPECTED=<normal output> -P allocation_failures_test.cmake
#
# The driver allocates six times: the texts of the two views built from
# values (1, 2), the text copied by the assignment (3), the free-store copy
# and its text (4, 5) and the free-store circular view (6). A failure of 1 or
# 2 prints "OutOfMemoryException!", a failure of 3 to 6 the message of the
# standard allocation failure, and with the 7th failing the run is the
# normal one. Every run exits 0 with an empty stderr.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RunProgram.cmake)

require_defined(PROGRAM EXPECTED)
file(READ "${EXPECTED}" normal)
# What std::bad_alloc::what() returns, the same in libstdc++ and libc++.
set(bad_alloc "std::bad_alloc\n")
set(out_of_memory "OutOfMemoryException!\n")

set(expected_1 "${out_of_memory}")
set(expected_2 "${out_of_memory}")
foreach(failAt RANGE 3 6)
  set(expected_${failAt} "${bad_alloc}")
endforeach()
set(expected_7 "${normal}")

foreach(failAt RANGE 1 7)
  set(ENV{FAIL_ALLOCATION} ${failAt})
  set(label "allocation ${failAt} failing")
  run_program("${label}" out "${PROGRAM}" ignored --arguments)
  if(NOT out STREQUAL expected_${failAt})
    message(SEND_ERROR "${label}: expected '${expected_${failAt}}', got '${out}'")
  endif()
endforeach()
