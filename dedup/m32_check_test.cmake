# Builds dedup/testing/m32_check.cpp for a 32-bit target (-m32) with the
# project's compiler, its warnings as errors, and runs it: the scratch sizes
# that a 32-bit std::size_t cannot count, and remove_duplicates_hashed
# against remove_duplicates on random arrays (see the program).
#
#   cmake -DCXX_COMPILER=<compiler> -DSOURCE_DIR=<project> -DWORK_DIR=<scratch>
#         [-DDEFINITIONS=<the library target's definitions>] -P m32_check_test.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RunProgram.cmake)
require_defined(CXX_COMPILER SOURCE_DIR WORK_DIR)

# The definitions the library's target carries (DEDUP_XXHASH), so that the
# 32-bit build hashes strings as the library's users do.
set(definitions)
foreach(definition IN LISTS DEFINITIONS)
  list(APPEND definitions "-D${definition}")
endforeach()

file(MAKE_DIRECTORY "${WORK_DIR}")
set(program "${WORK_DIR}/m32_check")
file(REMOVE "${program}")
execute_process(
  COMMAND "${CXX_COMPILER}" -m32 -O2 -std=c++20
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wold-style-cast -Werror
    -fdiagnostics-color=never ${definitions} "-I${SOURCE_DIR}"
    "${SOURCE_DIR}/dedup/testing/m32_check.cpp" -o "${program}"
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "m32_check.cpp does not build with -m32:\n${out}")
endif()
run_program("m32_check" out "${program}")
message(STATUS "${out}")
