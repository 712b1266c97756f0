# Automatic mutual TLS end to end: the plugin binary launched with the host's certificate and
# reached through the host emulator.
if(PLUGIN_BUILD_TESTS AND TARGET host_emulator)
  plugin_test(mtls_integration_test integration
    SOURCES mtls_integration_test.cc
    LIBS host_emulator database_client)
  target_compile_definitions(mtls_integration_test PRIVATE
    PLUGIN_BINARY="$<TARGET_FILE:oracle-database-plugin>")
  add_dependencies(mtls_integration_test oracle-database-plugin)
endif()
