# Option targets shared by every target of the project. Link them PRIVATE;
# they never reach a consumer of the installed package.
#
#   dedup_views_options     language level and warnings
#   dedup_views_sanitizers  AddressSanitizer and UndefinedBehaviorSanitizer
#                           when DEDUP_VIEWS_SANITIZERS is on, or
#                           ThreadSanitizer when DEDUP_VIEWS_THREAD_SANITIZER
#                           is (g++, clang++)
#
# Warnings become errors through CMAKE_COMPILE_WARNING_AS_ERROR, which the
# presets switch on when the environment variable CI is set.

option(DEDUP_VIEWS_SANITIZERS "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(DEDUP_VIEWS_THREAD_SANITIZER "Build with ThreadSanitizer" OFF)

add_library(dedup_views_options INTERFACE)
target_compile_features(dedup_views_options INTERFACE cxx_std_20)
target_compile_options(dedup_views_options INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Woverloaded-virtual -Wold-style-cast -Wcast-qual
    -Wdouble-promotion -Wformat=2 -Wnull-dereference -Wimplicit-fallthrough>
  # Constructor parameters are named after the fields they fill; g++'s plain
  # -Wshadow flags that, -Wshadow=local and clang++'s -Wshadow do not.
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
  $<$<CXX_COMPILER_ID:Clang>:-Wshadow>)

set(DEDUP_VIEWS_SANITIZER_FLAGS
  -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_library(dedup_views_sanitizers INTERFACE)
if(DEDUP_VIEWS_SANITIZERS AND DEDUP_VIEWS_THREAD_SANITIZER)
  message(FATAL_ERROR "ThreadSanitizer does not combine with AddressSanitizer: choose one")
elseif(DEDUP_VIEWS_THREAD_SANITIZER)
  set(DEDUP_VIEWS_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(DEDUP_VIEWS_SANITIZERS OR DEDUP_VIEWS_THREAD_SANITIZER)
  target_compile_options(dedup_views_sanitizers INTERFACE ${DEDUP_VIEWS_SANITIZER_FLAGS})
  target_link_options(dedup_views_sanitizers INTERFACE ${DEDUP_VIEWS_SANITIZER_FLAGS})
endif()
