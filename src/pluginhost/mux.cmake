# Multiplexed gRPC over the one connection the host opens: the server muxer and the bridge
# from multiplexer streams to descriptors.
if(NOT TARGET pluginhost_mux)
  add_library(pluginhost_mux STATIC
    ${CMAKE_CURRENT_LIST_DIR}/grpc_broker_mux.cc
    ${CMAKE_CURRENT_LIST_DIR}/grpc_server_muxer.cc
    ${CMAKE_CURRENT_LIST_DIR}/stream_conn.cc)
  target_link_libraries(pluginhost_mux PUBLIC pluginhost yamux log base Threads::Threads)

  plugin_test(pluginhost_mux_test unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/grpc_broker_mux_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/grpc_server_muxer_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/stream_conn_test.cc
    LIBS pluginhost_mux)
endif()
