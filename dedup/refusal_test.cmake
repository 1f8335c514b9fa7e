# Compiles calls of remove_duplicates_hashed on types it refuses, and checks
# that the compiler says why within the first lines of its errors: the
# concept that fails and the routine to use instead. Each case names the
# element type, the array of two equal values it is called on, and the -std
# flag: under the GNU dialects (what a consumer gets unless it turns
# extensions off) libstdc++ takes `__float128` for a floating-point type, one
# that std::numeric_limits does not describe, so the concept must refuse it
# before any internal static_assert on the format.
#
#   cmake -DCXX_COMPILER=<compiler> -DCXX_COMPILER_ID=<GNU, Clang, ...>
#         -DCXX_FLAGS=<flags> -DSOURCE_DIR=<project> -DWORK_DIR=<scratch>
#         -P refusal_test.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RunProgram.cmake)
require_defined(CXX_COMPILER CXX_COMPILER_ID CXX_FLAGS SOURCE_DIR WORK_DIR)

file(MAKE_DIRECTORY "${WORK_DIR}")
separate_arguments(flags UNIX_COMMAND "${CXX_FLAGS}")

# check_refused(<name> <std> <element type> <initialiser of two equal values>)
function(check_refused name std type values)
  set(source "${WORK_DIR}/${name}.cpp")
  file(WRITE "${source}" "#include \"dedup/dedup_hashed.hpp\"

struct Label {
  int id;
  bool operator==(const Label&) const = default;
};

int main() {
  ${type} values[] = ${values};
  int length = 2;
  dedup::remove_duplicates_hashed(values, length);
}
")
  execute_process(
    COMMAND "${CXX_COMPILER}" ${flags} -std=${std} -fsyntax-only -fdiagnostics-color=never
      "-I${SOURCE_DIR}" "${source}"
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
  if(status STREQUAL "0")
    message(SEND_ERROR "${name}: a call on ${type} (-std=${std}) compiled")
    return()
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  list(SUBLIST lines 0 20 head)
  list(JOIN head "\n" head)
  foreach(clue IN ITEMS "PlainValue" "use remove_duplicates")
    string(FIND "${head}" "${clue}" found)
    if(found EQUAL -1)
      message(SEND_ERROR
        "${name}: the first 20 lines of the error (${type}, -std=${std}) do not say '${clue}':\n${head}")
    endif()
  endforeach()
endfunction()

# A type with neither plain bits nor a hash.
check_refused(label c++20 Label "{{1}, {1}}")

# g++ and clang++ have `__float128` on x86-64 (under the flags given).
execute_process(
  COMMAND "${CXX_COMPILER}" ${flags} -std=gnu++20 -dM -E -x c++ /dev/null
  OUTPUT_VARIABLE predefined RESULT_VARIABLE status ERROR_QUIET)
if(CXX_COMPILER_ID MATCHES "^(GNU|Clang)$" AND status STREQUAL "0"
   AND predefined MATCHES "#define __x86_64__ 1")
  check_refused(float128 gnu++20 __float128 "{1, 1}")
  check_refused(point_of_float128 gnu++20 dedup::Point<__float128> "{{1, 2}, {1, 2}}")
else()
  message(STATUS "__float128 cases skipped: not g++ or clang++ on x86-64")
endif()
