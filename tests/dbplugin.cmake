# Database plugin service: the host-side client library of its three services, and the tests
# that drive the real service over a unix socket through that client.
add_library(database_client STATIC ${CMAKE_SOURCE_DIR}/tools/plugin-host/database_client.cc)
target_include_directories(database_client PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(database_client PUBLIC proto_dbplugin gRPC::grpc++ protobuf::libprotobuf)

plugin_test(dbplugin_service_test integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dbplugin_service_test.cc
  LIBS dbplugin database_client)
