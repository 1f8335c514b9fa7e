# Runs a program as a process and checks how it ends.
#
#   cmake -DPROGRAM=<path> -DEXPECTED=<file> -P ExpectOutput.cmake
#
# The program runs twice: once plainly with stdin on /dev/null, and once with
# arguments and a closed stdin. Each run must write exactly the bytes of
# EXPECTED to stdout, nothing to stderr, and exit with status 0.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/RunProgram.cmake)

require_defined(PROGRAM EXPECTED)
file(READ "${EXPECTED}" expected)

function(check_output label)
  run_program("${label}" out ${ARGN})
  if(NOT out STREQUAL expected)
    message(SEND_ERROR "${label}: stdout differs.\n--- expected\n${expected}--- actual\n${out}---")
  endif()
endfunction()

check_output("plain run" "${PROGRAM}")
# sh closes stdin (<&-) before it becomes the program.
check_output("arguments, stdin closed"
  /bin/sh -c "exec \"$0\" \"$@\" <&-" "${PROGRAM}" first --second "" -3)
