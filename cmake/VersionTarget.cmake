# The build's version (the library build_version, declared in src/plugin/build_version.h),
# worked out from the source tree at every build by cmake/BuildVersion.cmake; the files are
# rewritten only when the version changed. version.txt beside them is what the packager reads.
set(PLUGIN_VERSION_CC ${CMAKE_BINARY_DIR}/generated/build_version.cc)
set(PLUGIN_VERSION_TXT ${CMAKE_BINARY_DIR}/generated/version.txt)
add_custom_target(build_version_files
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DFALLBACK=${PROJECT_VERSION}
          -DOUTPUT_CC=${PLUGIN_VERSION_CC} -DOUTPUT_TXT=${PLUGIN_VERSION_TXT}
          -P ${PROJECT_SOURCE_DIR}/cmake/BuildVersion.cmake
  BYPRODUCTS ${PLUGIN_VERSION_CC} ${PLUGIN_VERSION_TXT}
  COMMENT "Working out the build's version"
  VERBATIM)
add_library(build_version STATIC ${PLUGIN_VERSION_CC})
target_include_directories(build_version PUBLIC ${PROJECT_SOURCE_DIR}/src)
add_dependencies(build_version build_version_files)
