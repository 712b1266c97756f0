# NewUser end to end through the plugin binary on the stand-in (see engine_e2e_bench.cc).
if(PLUGIN_BUILD_BENCH)
  if(TARGET host_emulator AND TARGET database_client AND TARGET oracle_standin)
    add_executable(engine_e2e_bench engine_e2e_bench.cc)
    target_link_libraries(engine_e2e_bench PRIVATE host_emulator database_client)
    target_compile_definitions(engine_e2e_bench PRIVATE
      PLUGIN_BINARY="$<TARGET_FILE:oracle-database-plugin>"
      STANDIN_LIBRARY="$<TARGET_FILE:oracle_standin>")
    add_dependencies(engine_e2e_bench oracle-database-plugin oracle_standin)
  endif()
endif()
