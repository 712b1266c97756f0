# Database plugin service: the tests that drive the real service over a unix socket through
# the host-side client library (target database_client, in tools/host_emulator/).

plugin_test(dbplugin_service_test integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dbplugin_service_test.cc
  LIBS dbplugin database_client)
