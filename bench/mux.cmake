# A unary round trip over a multiplexed stream against a plain connection.
if(PLUGIN_BUILD_BENCH AND TARGET plugin_host AND TARGET mux_test_plugin)
  add_executable(mux_bench mux_bench.cc)
  target_link_libraries(mux_bench PRIVATE plugin_host)
  target_compile_definitions(mux_bench PRIVATE
    MUX_BENCH_PLUGIN_BINARY="$<TARGET_FILE:mux_test_plugin>")
  add_dependencies(mux_bench mux_test_plugin)
endif()
