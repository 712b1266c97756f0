# Database service benchmarks: Type round trip against a minimal server, and many multiplexing
# ids under concurrent load.
if(PLUGIN_BUILD_BENCH)
  add_executable(dbplugin_bench ${CMAKE_CURRENT_LIST_DIR}/dbplugin_bench.cc)
  target_link_libraries(dbplugin_bench PRIVATE dbplugin)
endif()
