# Runs a few benchmark cases at their smallest size, then the plot script on their
# JSON output, once for an .svg and once for a .png, and checks that each file
# is in the format its name asks for. Without matplotlib it says "plot test
# skipped", which the test takes as skipped.
#
#   cmake -DBENCHMARK=<dedup_benchmark> -DPYTHON=<python3> -DSCRIPT=<plot_benchmark.py>
#         -DWORK_DIR=<scratch> -P plot_benchmark_test.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RunProgram.cmake)
require_defined(BENCHMARK PYTHON SCRIPT WORK_DIR)
execute_process(COMMAND "${PYTHON}" -c "import matplotlib"
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(NOT status STREQUAL "0")
  message(STATUS "no matplotlib for ${PYTHON}: plot test skipped")
  return()
endif()
file(MAKE_DIRECTORY "${WORK_DIR}")
set(json "${WORK_DIR}/benchmark.json")
set(svg "${WORK_DIR}/benchmark.svg")
set(png "${WORK_DIR}/benchmark.png")
file(REMOVE "${json}" "${svg}" "${png}")

execute_process(
  COMMAND "${BENCHMARK}" "--benchmark_filter=<int, (Distinct|MachineWords)>/1024/"
    --benchmark_min_time=0.001
    --benchmark_out=${json} --benchmark_out_format=json
  OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the benchmark failed: ${status}")
endif()
foreach(plot IN ITEMS "${svg}" "${png}")
  execute_process(COMMAND "${PYTHON}" "${SCRIPT}" "${json}" "${plot}"
    ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "the plot script failed on ${plot}: ${status}\n${err}")
  endif()
  if(NOT EXISTS "${plot}")
    message(FATAL_ERROR "the plot script wrote no ${plot}")
  endif()
endforeach()
file(READ "${svg}" head LIMIT 200)
if(NOT head MATCHES "<svg")
  message(FATAL_ERROR "no SVG written to ${svg}: ${head}")
endif()
# A PNG starts with the bytes 89 50 4E 47 0D 0A 1A 0A.
file(READ "${png}" head LIMIT 8 HEX)
if(NOT head STREQUAL "89504e470d0a1a0a")
  message(FATAL_ERROR "no PNG written to ${png}: starts with ${head}")
endif()
