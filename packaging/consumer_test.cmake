# Builds and runs the consumer project against this one, as a user would.
#
#   cmake -DMODE=package|subdirectory|mixed -DSOURCE_DIR=<this project> -DWORK_DIR=<scratch>
#         -DGENERATOR=<generator> -DCXX_COMPILER=<compiler> -DCXX_FLAGS=<flags>
#         -DBUILD_TYPE=<type> -DLIBDIR=<library folder> -P consumer_test.cmake
#
# package: configures this project anew with shared libraries, installs it
#   into a temporary prefix, runs the installed programs, then builds the
#   consumer with find_package against that prefix, and asks it for the
#   component `parallel` (check_parallel_component below).
# subdirectory: builds the consumer with add_subdirectory, checks that none
#   of this project's programs, tests or benchmark were built, that its
#   warning flags did not reach the consumer's program, and that the
#   consumer's install holds only its own program.
# mixed: installs the libraries alone, built with another toolchain,
#   -DPACKAGE_CXX_COMPILER=<compiler> -DPACKAGE_CXX_FLAGS=<flags> (g++ and
#   libstdc++ against clang++ -stdlib=libc++, say), then builds and runs
#   header_consumer, which uses only the header-only dedup_views::dedup,
#   with CXX_COMPILER and CXX_FLAGS: what the target links must follow the
#   consumer's standard library, and so must whether the component
#   `parallel` is found. Skipped, and says so, where either
#   toolchain cannot link a program.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RunProgram.cmake)
require_defined(MODE SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER CXX_FLAGS BUILD_TYPE LIBDIR)

file(REMOVE_RECURSE "${WORK_DIR}")
# toolchain_flags(<var> <compiler> <flags>): the configure flags for them.
function(toolchain_flags var compiler flags)
  set(${var}
    -G "${GENERATOR}"
    -DCMAKE_CXX_COMPILER=${compiler}
    "-DCMAKE_CXX_FLAGS=${flags}"
    "-DCMAKE_EXE_LINKER_FLAGS=${flags}"
    "-DCMAKE_SHARED_LINKER_FLAGS=${flags}"
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    PARENT_SCOPE)
endfunction()
toolchain_flags(toolchain "${CXX_COMPILER}" "${CXX_FLAGS}")

# step(<label> <command>...): runs the command, stops with its output on failure.
function(step label)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "${label} failed (${status}):\n${out}")
  endif()
endfunction()

# expect_run(<label> <expected-file> <program>): exact stdout, empty stderr, status 0.
function(expect_run label expected program)
  file(READ "${expected}" want)
  run_program("${label}" out "${program}")
  if(NOT out STREQUAL want)
    message(SEND_ERROR "${label}: stdout differs.\n--- expected\n${want}--- actual\n${out}---")
  endif()
endfunction()

# check_parallel_component(<prefix>): header_consumer asks the package at
# <prefix> for the component `parallel`. Found, it must build and keep what
# the sequential form keeps; not found, the error must say why. Without
# oneTBB (CMAKE_DISABLE_FIND_PACKAGE_TBB), the error must name oneTBB where
# the package has the component, else say that it was built without it.
function(check_parallel_component prefix)
  set(source "${CMAKE_CURRENT_LIST_DIR}/header_consumer")
  set(build "${WORK_DIR}/parallel-consumer-build")
  set(configure ${CMAKE_COMMAND} -S "${source}" -B "${build}" ${toolchain}
    "-DCMAKE_PREFIX_PATH=${prefix}" -DHEADER_CONSUMER_PARALLEL=ON)
  execute_process(COMMAND ${configure} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
  # CMake wraps the reason it prints over several lines.
  string(REGEX REPLACE "[ \n]+" " " said "${out}")
  if(status STREQUAL "0")
    step("building the consumer of the component parallel" ${CMAKE_COMMAND} --build "${build}")
    expect_run("the consumer of the component parallel" "${source}/expected.out" "${build}/app")
  elseif(NOT said MATCHES "component parallel \\(dedup_views::dedup_parallel\\) is not available: [a-z]")
    message(SEND_ERROR "asked for the component parallel, the configure fails without saying why:\n${out}")
  endif()
  file(REMOVE_RECURSE "${build}")

  execute_process(COMMAND ${configure} -DCMAKE_DISABLE_FIND_PACKAGE_TBB=ON
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
  string(REGEX REPLACE "[ \n]+" " " said "${out}")
  if(EXISTS "${prefix}/${LIBDIR}/cmake/dedup_views/dedup_viewsParallelTargets.cmake")
    set(reason "is not available: oneTBB is missing: find_package\\(TBB CONFIG\\) failed")
  else()
    set(reason "is not available: the package was built without the parallel form \\([a-z]")
  endif()
  if(status STREQUAL "0" OR NOT said MATCHES "${reason}")
    message(SEND_ERROR "asked for the component parallel without oneTBB, the configure "
      "(status ${status}) does not say '${reason}':\n${out}")
  endif()
  file(REMOVE_RECURSE "${build}")
endfunction()

set(consumer_source "${CMAKE_CURRENT_LIST_DIR}/consumer")
set(consumer_build "${WORK_DIR}/consumer-build")
set(consumer_prefix "${WORK_DIR}/consumer-prefix")

if(MODE STREQUAL "package")
  set(prefix "${WORK_DIR}/prefix")
  step("configuring dedup_views" ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/build"
    ${toolchain} -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF)
  step("building dedup_views" ${CMAKE_COMMAND} --build "${WORK_DIR}/build")
  step("installing dedup_views" ${CMAKE_COMMAND} --install "${WORK_DIR}/build" --prefix "${prefix}")
  foreach(file IN ITEMS
      include/dedup/dedup.hpp include/dedup/dedup_hashed.hpp include/dedup/point.hpp
      include/dedup/internal/class_table.hpp include/dedup/internal/memory_resource.hpp
      include/views/view.hpp include/views/text_view.hpp
      include/views/circular_view.hpp
      ${LIBDIR}/cmake/dedup_views/dedup_viewsConfig.cmake
      ${LIBDIR}/cmake/dedup_views/dedup_viewsConfigVersion.cmake)
    if(NOT EXISTS "${prefix}/${file}")
      message(SEND_ERROR "not installed: ${file}")
    endif()
  endforeach()
  # The installed programs run from the prefix alone: the build tree goes.
  file(REMOVE_RECURSE "${WORK_DIR}/build")
  expect_run("installed dedup_demo" "${SOURCE_DIR}/dedup/dedup_demo.out" "${prefix}/bin/dedup_demo")
  expect_run("installed views_demo" "${SOURCE_DIR}/views/views_demo.out" "${prefix}/bin/views_demo")
  step("configuring the consumer" ${CMAKE_COMMAND} -S "${consumer_source}" -B "${consumer_build}"
    ${toolchain} "-DCMAKE_PREFIX_PATH=${prefix}")
elseif(MODE STREQUAL "mixed")
  require_defined(PACKAGE_CXX_COMPILER PACKAGE_CXX_FLAGS)
  # links_program(<var> <compiler> <flags>): whether the toolchain links a
  # C++20 program.
  function(links_program var compiler flags)
    set(${var} FALSE PARENT_SCOPE)
    if(NOT compiler)
      return()
    endif()
    file(WRITE "${WORK_DIR}/probe.cpp" "#include <string>\nint main() { return std::string().size() != 0U; }\n")
    separate_arguments(flag_list UNIX_COMMAND "${flags}")
    execute_process(COMMAND "${compiler}" ${flag_list} -std=c++20 "${WORK_DIR}/probe.cpp"
        -o "${WORK_DIR}/probe"
      RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status STREQUAL "0")
      set(${var} TRUE PARENT_SCOPE)
    endif()
  endfunction()
  foreach(side IN ITEMS PACKAGE_CXX CXX)
    links_program(links "${${side}_COMPILER}" "${${side}_FLAGS}")
    if(NOT links)
      message(STATUS "mixed toolchain test skipped: '${${side}_COMPILER} ${${side}_FLAGS}' "
        "cannot link a C++20 program here")
      return()
    endif()
  endforeach()
  set(prefix "${WORK_DIR}/prefix")
  toolchain_flags(package_toolchain "${PACKAGE_CXX_COMPILER}" "${PACKAGE_CXX_FLAGS}")
  step("configuring dedup_views" ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/build"
    ${package_toolchain} -DBUILD_TESTING=OFF -DDEDUP_VIEWS_PROGRAMS=OFF -DDEDUP_VIEWS_INSTALL=ON)
  step("building dedup_views" ${CMAKE_COMMAND} --build "${WORK_DIR}/build")
  step("installing dedup_views" ${CMAKE_COMMAND} --install "${WORK_DIR}/build" --prefix "${prefix}")
  file(REMOVE_RECURSE "${WORK_DIR}/build")
  set(consumer_source "${CMAKE_CURRENT_LIST_DIR}/header_consumer")
  step("configuring the consumer" ${CMAKE_COMMAND} -S "${consumer_source}" -B "${consumer_build}"
    ${toolchain} "-DCMAKE_PREFIX_PATH=${prefix}")
  step("building the consumer" ${CMAKE_COMMAND} --build "${consumer_build}")
  expect_run("consumer" "${consumer_source}/expected.out" "${consumer_build}/app")
  check_parallel_component("${prefix}")
  return()
elseif(MODE STREQUAL "subdirectory")
  step("configuring the consumer" ${CMAKE_COMMAND} -S "${consumer_source}" -B "${consumer_build}"
    ${toolchain} "-DDEDUP_VIEWS_SOURCE_DIR=${SOURCE_DIR}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
else()
  message(FATAL_ERROR "MODE must be package, subdirectory or mixed")
endif()

step("building the consumer" ${CMAKE_COMMAND} --build "${consumer_build}")
step("installing the consumer" ${CMAKE_COMMAND} --install "${consumer_build}" --prefix "${consumer_prefix}")
expect_run("consumer" "${consumer_source}/expected.out" "${consumer_prefix}/bin/app")
if(MODE STREQUAL "package")
  check_parallel_component("${prefix}")
endif()

if(MODE STREQUAL "subdirectory")
  file(GLOB_RECURSE built LIST_DIRECTORIES false RELATIVE "${consumer_build}/dedup_views"
    "${consumer_build}/dedup_views/*_demo" "${consumer_build}/dedup_views/*_test"
    "${consumer_build}/dedup_views/*_benchmark")
  if(built)
    message(SEND_ERROR "a consumer should not build: ${built}")
  endif()
  file(STRINGS "${consumer_build}/compile_commands.json" app_command REGEX "consumer/main\\.cpp")
  if(app_command MATCHES "-Wconversion")
    message(SEND_ERROR "the project's warnings reached the consumer: ${app_command}")
  endif()
  file(STRINGS "${consumer_build}/install_manifest.txt" installed)
  if(NOT installed STREQUAL "${consumer_prefix}/bin/app")
    message(SEND_ERROR "the consumer's install should hold only its program, not:\n${installed}")
  endif()
endif()
