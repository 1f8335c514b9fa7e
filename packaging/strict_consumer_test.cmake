# Builds strict_consumer/strict_consumer.cpp as a user with a plain -I (no
# CMake target, so no system-header protection) and strict warnings as
# errors would, optimised with std::hash for strings (DEDUP_XXHASH
# undefined), and unoptimised with xxh3 where <xxhash.h> is found, and runs
# it: it must compile without a single warning and every form must agree. Then checks that a
# dropped result of a range form is warned about, where the range forms
# exist.
#
#   cmake -DCXX_COMPILER=<compiler> -DCXX_FLAGS=<flags> -DTBB=<ON|OFF>
#         -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> -P strict_consumer_test.cmake
#
# TBB=ON adds the parallel forms, with -ltbb, where the toolchain has the
# range forms and the execution policies. Skipped, and says so, where the
# toolchain cannot link a program.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RunProgram.cmake)
require_defined(CXX_COMPILER CXX_FLAGS TBB SOURCE_DIR WORK_DIR)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
separate_arguments(toolchain UNIX_COMMAND "${CXX_FLAGS}")
set(label "${CXX_COMPILER} ${CXX_FLAGS}")
string(STRIP "${label}" label)
set(strict -std=c++20 -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow)

# compiles(<var> <name> <source> <extra arguments>...): whether the source
# compiles and links with the toolchain.
function(compiles var name source)
  file(WRITE "${WORK_DIR}/${name}.cpp" "${source}")
  execute_process(
    COMMAND "${CXX_COMPILER}" ${toolchain} -std=c++20 "-I${SOURCE_DIR}" "${WORK_DIR}/${name}.cpp"
      ${ARGN} -o "${WORK_DIR}/${name}"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status STREQUAL "0")
    set(${var} TRUE PARENT_SCOPE)
  else()
    set(${var} FALSE PARENT_SCOPE)
  endif()
endfunction()

if(NOT CXX_COMPILER)
  message(STATUS "strict consumer test skipped: no such compiler here")
  return()
endif()
compiles(links probe "#include <string>\nint main() { return std::string().empty() ? 0 : 1; }\n")
if(NOT links)
  message(STATUS "strict consumer test skipped: '${label}' cannot link a C++20 program here")
  return()
endif()

# What a user of this toolchain links by hand: c++experimental without
# <memory_resource> (libc++ before 16), oneTBB for the parallel forms.
set(libraries)
compiles(memory_resource memory_resource "#include <memory_resource>\nint main() { return 0; }\n")
if(NOT memory_resource)
  list(APPEND libraries -lc++experimental)
endif()
compiles(range_forms range_forms [=[
#include "dedup/internal/range_forms.hpp"
static_assert(DEDUP_HAVE_RANGE_FORMS);
int main() { return 0; }
]=])
set(definitions)
set(parallel FALSE)
if(TBB)
  compiles(parallel parallel [=[
#include <execution>
#include "dedup/internal/range_forms.hpp"
static_assert(DEDUP_HAVE_RANGE_FORMS);
int main() { return std::is_execution_policy_v<std::execution::parallel_policy> ? 0 : 1; }
]=] -ltbb)
  if(parallel)
    list(APPEND definitions -DSTRICT_CONSUMER_PARALLEL)
    list(APPEND libraries -ltbb)
  endif()
endif()
set(variants std_hash)
compiles(xxhash xxhash "#include <xxhash.h>\nint main() { return 0; }\n")
if(xxhash)
  list(APPEND variants xxh3)
endif()
message(STATUS "${label}: range forms ${range_forms}, parallel forms ${parallel}, "
  "variants ${variants}, libraries '${libraries}'")

foreach(variant IN LISTS variants)
  if(variant STREQUAL "xxh3")
    set(variant_flags -O0 ${definitions} -DDEDUP_XXHASH=1)
  else()
    set(variant_flags -O2 ${definitions})
  endif()
  set(program "${WORK_DIR}/strict_consumer_${variant}")
  execute_process(
    COMMAND "${CXX_COMPILER}" ${toolchain} ${strict} -Werror -fdiagnostics-color=never
      "-I${SOURCE_DIR}" ${variant_flags}
      "${CMAKE_CURRENT_LIST_DIR}/strict_consumer/strict_consumer.cpp" ${libraries} -o "${program}"
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
  if(NOT status STREQUAL "0" OR NOT out STREQUAL "")
    message(SEND_ERROR "${label} (${variant}): the strict consumer does not build cleanly "
      "(${status}):\n${out}")
    continue()
  endif()
  run_program("${label} (${variant}): the strict consumer" ignored "${program}")
endforeach()

# A dropped result of a range form is a fault: the tail says where the kept
# elements end. Each of the two calls must be warned about, on its line.
if(NOT range_forms)
  message(STATUS "${label}: no range forms, so no dropped-result check")
  return()
endif()
file(WRITE "${WORK_DIR}/dropped_result.cpp" [=[
#include <dedup/dedup_hashed.hpp>
#include <vector>

void drop(std::vector<int>& v) {
  dedup::remove_duplicates_hashed(v);  // line 5
  dedup::remove_duplicates(v);  // line 6
}
]=])
execute_process(
  COMMAND "${CXX_COMPILER}" ${toolchain} ${strict} -fsyntax-only -fdiagnostics-color=never
    "-I${SOURCE_DIR}" "${WORK_DIR}/dropped_result.cpp"
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(SEND_ERROR "${label}: the dropped-result unit does not compile (${status}):\n${out}")
endif()
foreach(line IN ITEMS 5 6)
  if(NOT out MATCHES "dropped_result\\.cpp:${line}:[0-9]+: warning: [^\n]*(nodiscard|unused-result)")
    message(SEND_ERROR
      "${label}: no warning for the dropped result on line ${line} of dropped_result.cpp:\n${out}")
  endif()
endforeach()
