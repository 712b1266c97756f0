# Username generation with the default template, random source and clock included.
if(PLUGIN_BUILD_BENCH)
  add_executable(template_bench ${CMAKE_CURRENT_LIST_DIR}/template_bench.cc)
  target_link_libraries(template_bench PRIVATE tmpl benchmark::benchmark benchmark::benchmark_main)
endif()
