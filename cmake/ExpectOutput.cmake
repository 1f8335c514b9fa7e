# Runs a program as a process and checks how it ends.
#
#   cmake -DPROGRAM=<path> -DEXPECTED=<file> -P ExpectOutput.cmake
#
# The program runs twice: once plainly with stdin on /dev/null, and once with
# arguments and a closed stdin. Each run must write exactly the bytes of
# EXPECTED to stdout, nothing to stderr, and exit with status 0.

cmake_minimum_required(VERSION 3.25)

foreach(var IN ITEMS PROGRAM EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ExpectOutput.cmake needs -D${var}=...")
  endif()
endforeach()

file(READ "${EXPECTED}" expected)

function(check_run label)
  execute_process(
    COMMAND ${ARGN}
    INPUT_FILE /dev/null
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    RESULT_VARIABLE status)
  if(NOT status STREQUAL "0")
    message(SEND_ERROR "${label}: exit status '${status}', expected 0")
  endif()
  if(NOT err STREQUAL "")
    message(SEND_ERROR "${label}: stderr not empty:\n${err}")
  endif()
  if(NOT out STREQUAL expected)
    message(SEND_ERROR "${label}: stdout differs.\n--- expected\n${expected}--- actual\n${out}---")
  endif()
endfunction()

check_run("plain run" "${PROGRAM}")
# sh closes stdin (<&-) before it becomes the program.
check_run("arguments, stdin closed"
  /bin/sh -c "exec \"$0\" \"$@\" <&-" "${PROGRAM}" first --second "" -3)
