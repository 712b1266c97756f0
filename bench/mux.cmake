# A unary round trip over a multiplexed stream against a plain connection.
if(PLUGIN_BUILD_BENCH AND TARGET host_emulator AND TARGET proto_dbplugin)
  add_executable(mux_bench mux_bench.cc)
  target_link_libraries(mux_bench PRIVATE host_emulator proto_dbplugin)
  target_compile_definitions(mux_bench PRIVATE
    MUX_BENCH_PLUGIN_BINARY="$<TARGET_FILE:oracle-database-plugin>")
  add_dependencies(mux_bench oracle-database-plugin)
endif()
