# Multiplexed gRPC end to end. The muxer's own build piece is pulled in here until the plugin
# host folder includes it itself.
if(TARGET pluginhost AND TARGET yamux)
  include(${CMAKE_SOURCE_DIR}/src/pluginhost/mux.cmake)
endif()

if(TARGET pluginhost_mux AND TARGET plugin_host AND TARGET tls AND NOT TARGET plugin_host_mux)
  # The host emulator's multiplexed client.
  add_library(plugin_host_mux STATIC ${CMAKE_SOURCE_DIR}/tools/plugin-host/mux_client.cc)
  target_link_libraries(plugin_host_mux PUBLIC plugin_host pluginhost_mux tls)
  # Mutual TLS pieces that their own folders do not build yet.
  get_target_property(host_sources plugin_host SOURCES)
  if(NOT "${host_sources}" MATCHES "host_tls")
    target_sources(plugin_host_mux PRIVATE ${CMAKE_SOURCE_DIR}/tools/plugin-host/host_tls.cc)
    target_include_directories(plugin_host_mux PRIVATE ${CMAKE_SOURCE_DIR})
  endif()
endif()

if(PLUGIN_BUILD_TESTS AND TARGET plugin_host_mux)
  add_executable(mux_test_plugin mux_test_plugin.cc)
  target_link_libraries(mux_test_plugin PRIVATE pluginhost_mux tls)
  get_target_property(plugin_sources pluginhost SOURCES)
  if(NOT "${plugin_sources}" MATCHES "auto_mtls")
    target_sources(mux_test_plugin PRIVATE ${CMAKE_SOURCE_DIR}/src/pluginhost/auto_mtls.cc)
  endif()

  plugin_test(mux_integration_test integration
    SOURCES mux_integration_test.cc
    LIBS plugin_host_mux)
  target_compile_definitions(mux_integration_test PRIVATE
    MUX_TEST_PLUGIN_BINARY="$<TARGET_FILE:mux_test_plugin>")
  add_dependencies(mux_integration_test mux_test_plugin)
endif()
