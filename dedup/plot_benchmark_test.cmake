# Runs a few benchmark cases at their smallest size, then the plot script on their
# JSON output, and checks that an SVG comes out.
#
#   cmake -DBENCHMARK=<dedup_benchmark> -DPYTHON=<python3> -DSCRIPT=<plot_benchmark.py>
#         -DWORK_DIR=<scratch> -P plot_benchmark_test.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RunProgram.cmake)
require_defined(BENCHMARK PYTHON SCRIPT WORK_DIR)
file(MAKE_DIRECTORY "${WORK_DIR}")
set(json "${WORK_DIR}/benchmark.json")
set(svg "${WORK_DIR}/benchmark.svg")
file(REMOVE "${json}" "${svg}")

execute_process(
  COMMAND "${BENCHMARK}" "--benchmark_filter=<int, (Distinct|ExecutableWords)>/1024/"
    --benchmark_min_time=0.001
    --benchmark_out=${json} --benchmark_out_format=json
  OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the benchmark failed: ${status}")
endif()
execute_process(COMMAND "${PYTHON}" "${SCRIPT}" "${json}" "${svg}"
  ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the plot script failed: ${status}\n${err}")
endif()
file(READ "${svg}" head LIMIT 200)
if(NOT head MATCHES "<svg")
  message(FATAL_ERROR "no SVG written: ${head}")
endif()
