# Multiplexed gRPC end to end, through a test plugin that has the muxer and automatic mutual
# TLS hooked in.
if(PLUGIN_BUILD_TESTS AND TARGET plugin AND TARGET host_emulator)
  add_executable(mux_test_plugin mux_test_plugin.cc)
  target_link_libraries(mux_test_plugin PRIVATE plugin)

  plugin_test(mux_integration_test integration
    SOURCES mux_integration_test.cc mux_broker_test.cc
    LIBS host_emulator)
  target_compile_definitions(mux_integration_test PRIVATE
    PLUGIN_BINARY="$<TARGET_FILE:oracle-database-plugin>"
    MUX_TEST_PLUGIN_BINARY="$<TARGET_FILE:mux_test_plugin>")
  add_dependencies(mux_integration_test mux_test_plugin oracle-database-plugin)
endif()
