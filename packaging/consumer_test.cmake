# Builds and runs the consumer project against this one, as a user would.
#
#   cmake -DMODE=package|subdirectory -DSOURCE_DIR=<this project> -DWORK_DIR=<scratch>
#         -DGENERATOR=<generator> -DCXX_COMPILER=<compiler> -DCXX_FLAGS=<flags>
#         -DBUILD_TYPE=<type> -DLIBDIR=<library folder> -P consumer_test.cmake
#
# package: configures this project anew with shared libraries, installs it
#   into a temporary prefix, runs the installed programs, then builds the
#   consumer with find_package against that prefix.
# subdirectory: builds the consumer with add_subdirectory, checks that none
#   of this project's programs, tests or benchmark were built, that its
#   warning flags did not reach the consumer's program, and that the
#   consumer's install holds only its own program.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RunProgram.cmake)
require_defined(MODE SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER CXX_FLAGS BUILD_TYPE LIBDIR)

file(REMOVE_RECURSE "${WORK_DIR}")
set(toolchain
  -G "${GENERATOR}"
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_SHARED_LINKER_FLAGS=${CXX_FLAGS}"
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE})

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
elseif(MODE STREQUAL "subdirectory")
  step("configuring the consumer" ${CMAKE_COMMAND} -S "${consumer_source}" -B "${consumer_build}"
    ${toolchain} "-DDEDUP_VIEWS_SOURCE_DIR=${SOURCE_DIR}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
else()
  message(FATAL_ERROR "MODE must be package or subdirectory")
endif()

step("building the consumer" ${CMAKE_COMMAND} --build "${consumer_build}")
step("installing the consumer" ${CMAKE_COMMAND} --install "${consumer_build}" --prefix "${consumer_prefix}")
expect_run("consumer" "${consumer_source}/expected.out" "${consumer_prefix}/bin/app")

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
