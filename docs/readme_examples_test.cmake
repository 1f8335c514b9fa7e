# Compiles the C++ examples of a Markdown file as written.
#
#   cmake -DSOURCE_DIR=<this project> -DWORK_DIR=<scratch> -DCXX_COMPILER=<compiler>
#         [-DCXX_FLAGS=<flags>] [-DDEFINITIONS=<name[=value];...>]
#         [-DMARKDOWN=<file, default SOURCE_DIR/README.md>]
#         [-DEXTRA_COMPILERS=<compilers, default g++;clang++>]
#         -P readme_examples_test.cmake
#
# Every ```cpp block must follow a marker line, alone on the line before it:
#
#   <!-- compile -->               a whole program, compiled everywhere
#   <!-- compile: range forms -->  needs the range forms (DEDUP_HAVE_RANGE_FORMS):
#                                  compiled where they exist
#   <!-- compile: parallel -->     needs dedup_parallel.hpp: compiled where the
#                                  range forms, <execution> and oneTBB's headers are
#   <!-- fragment -->              not compiled
#
# A block without a marker fails the test, so no example escapes it. Each
# block is compiled to an object file (-std=c++20, warnings as errors) with
# CXX_COMPILER and CXX_FLAGS, then with each of EXTRA_COMPILERS that is
# found, with DEFINITIONS (the dedup target's compile definitions) for all.
# A compiler that lacks what a block needs skips it and says so.

cmake_minimum_required(VERSION 3.25)

foreach(name IN ITEMS SOURCE_DIR WORK_DIR CXX_COMPILER)
  if(NOT DEFINED ${name} OR "${${name}}" STREQUAL "")
    message(FATAL_ERROR "readme_examples_test.cmake needs -D${name}=...")
  endif()
endforeach()
if(NOT DEFINED MARKDOWN)
  set(MARKDOWN "${SOURCE_DIR}/README.md")
endif()
if(NOT DEFINED EXTRA_COMPILERS)
  set(EXTRA_COMPILERS g++ clang++)
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# The blocks, each with its kind and the line its code starts on.
file(READ "${MARKDOWN}" text)
set(fence "```cpp\n")
string(LENGTH "${fence}" fence_length)
set(blocks 0)
set(position 0)
while(TRUE)
  string(SUBSTRING "${text}" ${position} -1 rest)
  string(FIND "${rest}" "${fence}" at)
  if(at EQUAL -1)
    break()
  endif()
  math(EXPR start "${position} + ${at}")
  math(EXPR code_start "${start} + ${fence_length}")
  string(SUBSTRING "${text}" 0 ${start} before)
  string(REGEX MATCHALL "\n" newlines "${before}")
  list(LENGTH newlines line)
  math(EXPR line "${line} + 2")  # the first line of code, counting from 1
  string(SUBSTRING "${text}" ${code_start} -1 after)
  string(FIND "${after}" "\n```\n" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${MARKDOWN}:${line}: a ```cpp block that never ends")
  endif()
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${after}" 0 ${end} code)
  math(EXPR position "${code_start} + ${end}")

  set(kind "")
  if(before MATCHES "(^|\n)<!-- ([a-z :]+) -->\n$")
    set(kind "${CMAKE_MATCH_2}")
  endif()
  if(NOT kind MATCHES "^(compile|compile: range forms|compile: parallel|fragment)$")
    message(FATAL_ERROR "${MARKDOWN}:${line}: a ```cpp block needs a marker on the line "
      "before it: <!-- compile -->, <!-- compile: range forms -->, "
      "<!-- compile: parallel --> or <!-- fragment -->")
  endif()
  if(kind STREQUAL "fragment")
    continue()
  endif()
  math(EXPR blocks "${blocks} + 1")
  set(block_${blocks}_kind "${kind}")
  set(block_${blocks}_line ${line})
  file(WRITE "${WORK_DIR}/example_${blocks}.cpp" "${code}")
endwhile()
if(blocks EQUAL 0)
  message(FATAL_ERROR "${MARKDOWN}: no example to compile")
endif()

set(common_flags -std=c++20 -Wall -Wextra -Wpedantic -Werror "-I${SOURCE_DIR}")
foreach(definition IN LISTS DEFINITIONS)
  list(APPEND common_flags "-D${definition}")
endforeach()

# compiles(<result> <source> <compiler> <flags>...): whether it compiles; the
# compiler's output in <result>_output.
function(compiles result source compiler)
  execute_process(
    COMMAND "${compiler}" ${ARGN} -c "${source}" -o "${source}.o"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status STREQUAL "0")
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
  set(${result}_output "${output}" PARENT_SCOPE)
endfunction()

file(WRITE "${WORK_DIR}/probe_range_forms.cpp"
  "#include <dedup/dedup.hpp>\n#if !DEDUP_HAVE_RANGE_FORMS\n#error no range forms\n#endif\n")
file(WRITE "${WORK_DIR}/probe_parallel.cpp"
  "#include <execution>\n#include <tbb/parallel_for.h>\n"
  "static_assert(std::is_execution_policy_v<std::execution::parallel_policy>);\n")

set(compilers "${CXX_COMPILER}")
file(REAL_PATH "${CXX_COMPILER}" own_compiler)
foreach(extra IN LISTS EXTRA_COMPILERS)
  find_program(found_${extra} NAMES ${extra} NO_CACHE)
  if(NOT found_${extra})
    message(STATUS "${extra} not found: its pass is skipped")
    continue()
  endif()
  file(REAL_PATH "${found_${extra}}" extra_compiler)
  if(extra_compiler STREQUAL own_compiler AND "${CXX_FLAGS}" STREQUAL "")
    continue()  # the same pass as the test's own compiler
  endif()
  list(APPEND compilers "${found_${extra}}")
endforeach()

set(failures "")
set(compiled 0)
set(first TRUE)
foreach(compiler IN LISTS compilers)
  set(flags ${common_flags})
  if(first)
    # The test's own compiler takes the build's flags (-stdlib=libc++, say).
    separate_arguments(build_flags UNIX_COMMAND "${CXX_FLAGS}")
    list(PREPEND flags ${build_flags})
    set(first FALSE)
  endif()
  compiles(range_forms "${WORK_DIR}/probe_range_forms.cpp" "${compiler}" ${flags})
  set(parallel FALSE)
  if(range_forms)
    compiles(parallel "${WORK_DIR}/probe_parallel.cpp" "${compiler}" ${flags})
  endif()
  set(with "${compiler}")
  if(build_flags)
    list(JOIN build_flags " " joined)
    string(APPEND with " ${joined}")
  endif()
  foreach(n RANGE 1 ${blocks})
    set(where "${MARKDOWN}:${block_${n}_line}")
    set(kind "${block_${n}_kind}")
    if(kind MATCHES "^compile: (range forms|parallel)$" AND NOT range_forms)
      message(STATUS "${where}: skipped with ${with}, which has no range forms")
      continue()
    endif()
    if(kind STREQUAL "compile: parallel" AND NOT parallel)
      message(STATUS "${where}: skipped with ${with}, which has no execution policies or oneTBB")
      continue()
    endif()
    compiles(ok "${WORK_DIR}/example_${n}.cpp" "${compiler}" ${flags})
    if(ok)
      message(STATUS "${where}: compiles with ${with}")
      math(EXPR compiled "${compiled} + 1")
    else()
      string(APPEND failures "\n${where} (example_${n}.cpp) fails with ${with}:\n${ok_output}")
    endif()
  endforeach()
  set(build_flags "")
endforeach()

if(failures)
  message(FATAL_ERROR "examples that do not compile as written:${failures}")
endif()
message(STATUS "${compiled} compilations of ${blocks} examples, none failed")
