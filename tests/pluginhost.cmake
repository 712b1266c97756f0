# Integration tests of the plugin host protocol: the real plugin binary, and a test plugin
# built from the same entry code, driven through the host emulator.
if(PLUGIN_BUILD_TESTS AND TARGET plugin AND TARGET host_emulator)
  add_executable(pluginhost_test_plugin pluginhost_test_plugin.cc)
  target_link_libraries(pluginhost_test_plugin PRIVATE plugin)

  plugin_test(pluginhost_integration_test integration
    SOURCES pluginhost_integration_test.cc
    LIBS host_emulator nlohmann_json::nlohmann_json)
  target_compile_definitions(pluginhost_integration_test PRIVATE
    PLUGIN_BINARY="$<TARGET_FILE:oracle-database-plugin>"
    TEST_PLUGIN_BINARY="$<TARGET_FILE:pluginhost_test_plugin>")
  add_dependencies(pluginhost_integration_test oracle-database-plugin pluginhost_test_plugin)
endif()
