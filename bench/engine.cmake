# Benchmarks of the Oracle engine against the stand-in (see engine_bench.cc).
if(PLUGIN_BUILD_BENCH AND TARGET oracle AND TARGET oci)
  # The client library in front of the stand-in that times every client call.
  add_library(engine_timing_client SHARED engine_timing_client.cc)
  target_link_libraries(engine_timing_client PRIVATE ${CMAKE_DL_LIBS})
  target_compile_options(engine_timing_client PRIVATE -fvisibility=hidden)
  set_target_properties(engine_timing_client PROPERTIES
    OUTPUT_NAME clntsh
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/timing-client)

  add_executable(engine_bench engine_bench.cc)
  target_link_libraries(engine_bench PRIVATE oracle oci sql_fake)
  target_compile_definitions(engine_bench PRIVATE
    TIMING_CLIENT="${CMAKE_BINARY_DIR}/bench/timing-client/libclntsh.so"
    STANDIN_LIBRARY="${CMAKE_BINARY_DIR}/tools/oracle_standin/libclntsh.so")
  add_dependencies(engine_bench engine_timing_client oracle_standin)
endif()

# The plugin's own share of NewUser on the server side (see server_share_bench.cc).
if(PLUGIN_BUILD_BENCH AND TARGET oracle AND TARGET oci AND TARGET database_client)
  add_executable(server_share_bench server_share_bench.cc)
  target_link_libraries(server_share_bench PRIVATE oracle oci dbplugin database_client)
  target_compile_definitions(server_share_bench PRIVATE
    TIMING_CLIENT="${CMAKE_BINARY_DIR}/bench/timing-client/libclntsh.so"
    STANDIN_LIBRARY="${CMAKE_BINARY_DIR}/tools/oracle_standin/libclntsh.so")
  add_dependencies(server_share_bench engine_timing_client oracle_standin)
endif()
