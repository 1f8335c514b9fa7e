# Runs a program as a process and checks how it ends.
#
#   cmake -DPROGRAM=<path> -DNAME=<program name> -DEXPECTED=<file> -P ExpectOutput.cmake
#
# The program runs twice: once plainly with stdin on /dev/null, and once with
# arguments and a closed stdin. Each run must write exactly the bytes of
# EXPECTED to stdout, nothing to stderr, and exit with status 0. Then it runs
# with stdout on /dev/full and with stdout closed: each of those must exit
# with status 1 and write "<NAME>: write error: <reason>" to stderr.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/RunProgram.cmake)

require_defined(PROGRAM NAME EXPECTED)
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

# check_write_error(<label> <reason> <redirection>): the program's stdout is
# redirected by sh; it must fail with one line on stderr.
function(check_write_error label reason redirection)
  execute_process(
    COMMAND /bin/sh -c "exec \"$0\" ${redirection}" "${PROGRAM}"
    INPUT_FILE /dev/null
    ERROR_VARIABLE err
    RESULT_VARIABLE status)
  if(NOT status STREQUAL "1")
    message(SEND_ERROR "${label}: exit status '${status}', expected 1")
  endif()
  set(want "${NAME}: write error: ${reason}\n")
  if(NOT err STREQUAL want)
    message(SEND_ERROR "${label}: stderr is '${err}', expected '${want}'")
  endif()
endfunction()

# The reasons are the C library's (glibc) messages for ENOSPC and EBADF.
check_write_error("stdout on /dev/full" "No space left on device" ">/dev/full")
check_write_error("stdout closed" "Bad file descriptor" ">&-")
