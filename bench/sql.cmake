# Benchmarks of the SQL pool and of the "oci8" driver.
if(PLUGIN_BUILD_BENCH)
  add_executable(sql_pool_bench ${CMAKE_CURRENT_LIST_DIR}/sql_pool_bench.cc)
  target_link_libraries(sql_pool_bench PRIVATE sql benchmark::benchmark)

  if(TARGET oracle_standin)
    add_executable(oci_driver_bench ${CMAKE_CURRENT_LIST_DIR}/oci_driver_bench.cc)
    target_link_libraries(oci_driver_bench PRIVATE oci benchmark::benchmark)
    target_compile_definitions(oci_driver_bench PRIVATE
      STANDIN_LIBRARY="$<TARGET_FILE:oracle_standin>")
    add_dependencies(oci_driver_bench oracle_standin)
  endif()
endif()
