# Logger benchmarks: one JSON line, one text line and one dropped line to a discarding sink.
if(PLUGIN_BUILD_BENCH)
  add_executable(log_bench ${CMAKE_CURRENT_LIST_DIR}/log_bench.cc)
  target_link_libraries(log_bench PRIVATE logging benchmark::benchmark benchmark::benchmark_main)
endif()
