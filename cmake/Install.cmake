# Installs the programs, the headers, the views library and the CMake package
# `dedup_views` with the targets dedup_views::dedup and dedup_views::views,
# and dedup_views::dedup_parallel (component `parallel`) where it is built.
# dedup_views::dedup carries DEDUP_XXHASH, the build's DEDUP_VIEWS_XXHASH;
# its link of c++experimental is left to the config, for the consumer's
# standard library.

include(CMakePackageConfigHelpers)

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/dedup_views)

install(TARGETS dedup_views_dedup dedup_views_views
  EXPORT dedup_viewsTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT dedup_viewsTargets
  NAMESPACE dedup_views::
  DESTINATION ${config_dir})

# The parallel forms, where they are built, in an export set of their own,
# which the package loads only where it finds oneTBB: the `parallel`
# component.
if(TARGET dedup_views_dedup_parallel)
  install(TARGETS dedup_views_dedup_parallel
    EXPORT dedup_viewsParallelTargets
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT dedup_viewsParallelTargets
    NAMESPACE dedup_views::
    DESTINATION ${config_dir})
endif()

configure_package_config_file(cmake/dedup_viewsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/dedup_viewsConfig.cmake
  INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dedup_viewsConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
# The config asks the consumer's toolchain what the headers need of it
# (dedup_viewsChecks.cmake), as this project's build asks its own.
install(FILES
  ${PROJECT_BINARY_DIR}/dedup_viewsConfig.cmake
  ${PROJECT_BINARY_DIR}/dedup_viewsConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/dedup_viewsChecks.cmake
  DESTINATION ${config_dir})

if(DEDUP_VIEWS_PROGRAMS)
  install(TARGETS dedup_demo views_demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
