# Compiles a call of remove_duplicates_hashed on a type it refuses, and checks
# that the compiler says why within the first lines of its errors: the
# concept that fails and the routine to use instead.
#
#   cmake -DCXX_COMPILER=<compiler> -DCXX_FLAGS=<flags> -DSOURCE_DIR=<project>
#         -DWORK_DIR=<scratch> -P refusal_test.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RunProgram.cmake)
require_defined(CXX_COMPILER CXX_FLAGS SOURCE_DIR WORK_DIR)

file(MAKE_DIRECTORY "${WORK_DIR}")
set(source "${WORK_DIR}/refused.cpp")
file(WRITE "${source}" [=[
#include "dedup/dedup_hashed.hpp"

struct Label {
  int id;
  bool operator==(const Label&) const = default;
};

int main() {
  Label labels[] = {{1}, {1}};
  int length = 2;
  dedup::remove_duplicates_hashed(labels, length);
}
]=])
separate_arguments(flags UNIX_COMMAND "${CXX_FLAGS}")
execute_process(
  COMMAND "${CXX_COMPILER}" ${flags} -std=c++20 -fsyntax-only -fdiagnostics-color=never
    "-I${SOURCE_DIR}" "${source}"
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(status STREQUAL "0")
  message(FATAL_ERROR "a type with neither plain bits nor a hash compiled")
endif()
string(REPLACE "\n" ";" lines "${out}")
list(SUBLIST lines 0 20 head)
list(JOIN head "\n" head)
foreach(clue IN ITEMS "PlainValue" "use remove_duplicates")
  string(FIND "${head}" "${clue}" found)
  if(found EQUAL -1)
    message(SEND_ERROR "the first 20 lines of the error do not say '${clue}':\n${head}")
  endif()
endforeach()
