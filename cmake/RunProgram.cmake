# Helpers for the -P scripts that run a built program as a process.

# require_defined(<var>...): stops unless each variable was given with -D.
function(require_defined)
  foreach(var IN LISTS ARGN)
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE} needs -D${var}=...")
    endif()
  endforeach()
endfunction()

# run_program(<label> <stdout-var> <command>...): runs the command with stdin
# on /dev/null, reports an error unless it exits 0 with an empty stderr, and
# stores what it wrote to stdout in <stdout-var>.
function(run_program label stdout_var)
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
  set(${stdout_var} "${out}" PARENT_SCOPE)
endfunction()
