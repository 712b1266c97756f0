if(PLUGIN_BUILD_BENCH)
  add_executable(yamux_bench ${CMAKE_CURRENT_LIST_DIR}/yamux_bench.cc)
  target_link_libraries(yamux_bench PRIVATE yamux benchmark::benchmark Threads::Threads)
endif()
