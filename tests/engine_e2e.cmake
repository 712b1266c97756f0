# The Oracle engine end to end: the plugin binary on the Oracle stand-in, driven through the
# host emulator library and the database client.
if(PLUGIN_BUILD_TESTS AND TARGET host_emulator AND TARGET database_client AND TARGET oracle_standin)
  plugin_test(engine_e2e_test integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_e2e_test.cc
    LIBS host_emulator database_client oracle_standin nlohmann_json::nlohmann_json)
  target_include_directories(engine_e2e_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/oracle_standin)
  target_compile_definitions(engine_e2e_test PRIVATE
    PLUGIN_BINARY="$<TARGET_FILE:oracle-database-plugin>"
    PLUGIN_HOST_BINARY="$<TARGET_FILE:plugin-host>"
    STANDIN_LIBRARY="$<TARGET_FILE:oracle_standin>")
  add_dependencies(engine_e2e_test oracle-database-plugin plugin-host)
endif()
