# Option targets shared by every target of the project. Link them PRIVATE.
#
#   project_options   language level and warnings
#   project_sanitizers AddressSanitizer and UndefinedBehaviorSanitizer when
#                      ENABLE_SANITIZERS is on (g++ and clang++)
#
# Warnings become errors through CMAKE_COMPILE_WARNING_AS_ERROR, which the
# presets switch on when the environment variable CI is set.

option(ENABLE_SANITIZERS "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

add_library(project_options INTERFACE)
target_compile_features(project_options INTERFACE cxx_std_20)
target_compile_options(project_options INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Woverloaded-virtual -Wold-style-cast -Wcast-qual
    -Wdouble-promotion -Wformat=2 -Wnull-dereference -Wimplicit-fallthrough>
  # Constructor parameters are named after the fields they fill; g++'s plain
  # -Wshadow flags that, -Wshadow=local and clang++'s -Wshadow do not.
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
  $<$<CXX_COMPILER_ID:Clang>:-Wshadow>)

add_library(project_sanitizers INTERFACE)
if(ENABLE_SANITIZERS)
  set(sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(project_sanitizers INTERFACE ${sanitizer_flags})
  target_link_options(project_sanitizers INTERFACE ${sanitizer_flags})
endif()
