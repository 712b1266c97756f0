# A unary round trip over one established mutual-TLS connection against a plain one, and the
# start with mutual TLS (P-521 key generation included) beside the plain start.
if(PLUGIN_BUILD_BENCH AND TARGET host_emulator AND TARGET proto_dbplugin)
  add_executable(mtls_bench mtls_bench.cc)
  target_link_libraries(mtls_bench PRIVATE host_emulator proto_dbplugin)
  target_compile_definitions(mtls_bench PRIVATE
    MTLS_BENCH_PLUGIN_BINARY="$<TARGET_FILE:oracle-database-plugin>")
  add_dependencies(mtls_bench oracle-database-plugin)
endif()
