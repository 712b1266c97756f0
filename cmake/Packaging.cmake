# What `cmake --install` and the Debian package carry: the plugin binary and its documentation,
# nothing else (the Oracle stand-in, the host emulator and every test binary stay in the build
# tree). From a configured build tree:
#
#   cmake --build build --target oracle-database-plugin
#   cmake --install build --strip --prefix PREFIX   # PREFIX/bin/oracle-database-plugin
#   cd build && cpack -G DEB      # oracle-database-plugin_<version>_<arch>.deb
#
# An install into a prefix puts the binary among that prefix's programs (component "bin"). The
# package puts it where Debian keeps programs that are not for users to run, in a folder of its
# own that a host can use as its plugin directory (component "libexec", which only the package
# installs). The package's runtime dependencies are found from the binary itself
# (dpkg-shlibdeps), its binary is stripped, and its version is the build's version as the last
# build worked it out.

set(PLUGIN_DOC_DIR share/doc/oracle-database-plugin)
install(TARGETS oracle-database-plugin RUNTIME DESTINATION bin COMPONENT bin)
install(TARGETS oracle-database-plugin RUNTIME DESTINATION lib/oracle-database-plugin
        COMPONENT libexec EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${PLUGIN_DOC_DIR} COMPONENT doc)

set(PLUGIN_PACKAGE_MAINTAINER "Oracle database plugin maintainers <root@localhost>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME oracle-database-plugin)
set(CPACK_PACKAGE_VENDOR "Oracle database plugin maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Oracle database credential plugin for the Quarn secrets server")
set(CPACK_PACKAGE_DESCRIPTION
    "Started by the secrets server as a child process, it creates Oracle accounts, rotates \
their passwords and drops them. It needs the Oracle client library (Instant Client), which is \
not packaged here.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PLUGIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# One package of the two components it carries.
set(CPACK_COMPONENTS_ALL libexec doc)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# Read when cpack runs, so that the version is the one of the binary being packaged.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackBuildVersion.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
     "if(NOT EXISTS \"${PLUGIN_VERSION_TXT}\")\n"
     "  message(FATAL_ERROR \"build the plugin before packaging it\")\n"
     "endif()\n"
     "file(STRINGS \"${PLUGIN_VERSION_TXT}\" CPACK_PACKAGE_VERSION LIMIT_COUNT 1)\n")
include(CPack)
