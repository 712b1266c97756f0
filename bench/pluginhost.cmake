# Start-up and size of the plugin binary against a minimal server of the same gRPC library.
if(PLUGIN_BUILD_BENCH AND TARGET plugin AND TARGET host_emulator)
  add_executable(host_minimal_server host_minimal_server.cc)
  target_link_libraries(host_minimal_server PRIVATE plugin)

  add_executable(startup_bench startup_bench.cc)
  target_link_libraries(startup_bench PRIVATE host_emulator)
  target_compile_definitions(startup_bench PRIVATE
    PLUGIN_BINARY="$<TARGET_FILE:oracle-database-plugin>"
    MINIMAL_SERVER_BINARY="$<TARGET_FILE:host_minimal_server>")
  add_dependencies(startup_bench oracle-database-plugin host_minimal_server)
endif()
