# What the headers of dedup_views need from the toolchain that compiles them,
# asked of that toolchain at its configure time: by this project's build
# (and so by a project that adds it as a subdirectory), and by the installed
# package's config, for its consumer's compiler and standard library rather
# than the ones the package was built with. Each check compiles with the
# caller's CMAKE_CXX_FLAGS at C++20 (the library's level, or the caller's
# CMAKE_CXX_STANDARD where that is newer), given as CMAKE_CXX_STANDARD, the
# way try_compile takes a standard: a -std in CMAKE_REQUIRED_FLAGS can be
# overridden by the one CMake adds itself. The result is cached under the
# name given.

include_guard(GLOBAL)

# try_compile honours CMAKE_CXX_STANDARD, _STANDARD_REQUIRED, _EXTENSIONS
# and the per-configuration and linker flags; the functions below keep these
# settings whatever the including project's policies.
cmake_policy(SET CMP0056 NEW)
cmake_policy(SET CMP0066 NEW)
cmake_policy(SET CMP0067 NEW)
include(CheckCXXSourceCompiles)

# dedup_views_check_cxx(<result> <source> [INCLUDES <dir>...] [LIBRARIES <lib>...])
function(dedup_views_check_cxx result source)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "INCLUDES;LIBRARIES")
  if(NOT CMAKE_CXX_STANDARD MATCHES "^(23|26)$")
    set(CMAKE_CXX_STANDARD 20)
  endif()
  set(CMAKE_CXX_STANDARD_REQUIRED ON)
  set(CMAKE_REQUIRED_INCLUDES ${arg_INCLUDES})
  set(CMAKE_REQUIRED_LIBRARIES ${arg_LIBRARIES})
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(dedup_views_FIND_QUIETLY)  # find_package(dedup_views QUIET)
    set(CMAKE_REQUIRED_QUIET ON)
  endif()
  check_cxx_source_compiles("${source}" ${result})
endfunction()

# dedup_views_check_memory_resource(<result>): whether <memory_resource> is
# found. Where it is not (libc++ before 16), dedup/internal/memory_resource.hpp
# takes std::experimental::pmr, which lives in libc++experimental: the
# caller then links c++experimental.
function(dedup_views_check_memory_resource result)
  dedup_views_check_cxx(${result} [=[
    #include <memory_resource>
    int main() { return 0; }
  ]=])
endfunction()

# dedup_views_check_xxhash(<result>): whether <xxhash.h> is found. A miss is
# asked again at the next configure, as find_path does, so that installing
# the header is enough.
function(dedup_views_check_xxhash result)
  if(NOT ${result})
    unset(${result} CACHE)
  endif()
  dedup_views_check_cxx(${result} [=[
    #include <xxhash.h>
    int main() { return 0; }
  ]=])
endfunction()

# dedup_views_parallel_missing(<reason> <include dir>): empty where
# dedup/dedup_parallel.hpp compiles and links with this toolchain and
# TBB::tbb (found before), else what is missing. The parallel form consists
# of range forms, so it needs DEDUP_HAVE_RANGE_FORMS as well as the
# standard execution policies.
function(dedup_views_parallel_missing reason include_dir)
  if(NOT TARGET TBB::tbb)
    set(${reason} "oneTBB not found" PARENT_SCOPE)
    return()
  endif()
  dedup_views_check_cxx(DEDUP_VIEWS_HAVE_STD_EXECUTION [=[
    #include <execution>
    int main() { return std::is_execution_policy_v<std::execution::parallel_policy> ? 0 : 1; }
  ]=] LIBRARIES TBB::tbb)
  if(NOT DEDUP_VIEWS_HAVE_STD_EXECUTION)
    set(${reason} "no execution policies in the standard library" PARENT_SCOPE)
    return()
  endif()
  dedup_views_check_cxx(DEDUP_VIEWS_HAVE_RANGE_FORMS [=[
    #include <execution>
    #include "dedup/internal/range_forms.hpp"
    static_assert(DEDUP_HAVE_RANGE_FORMS, "no range forms");
    int main() { return std::is_execution_policy_v<std::execution::parallel_policy> ? 0 : 1; }
  ]=] INCLUDES ${include_dir} LIBRARIES TBB::tbb)
  if(NOT DEDUP_VIEWS_HAVE_RANGE_FORMS)
    set(${reason} "no range forms with this compiler and standard library" PARENT_SCOPE)
    return()
  endif()
  set(${reason} "" PARENT_SCOPE)
endfunction()
