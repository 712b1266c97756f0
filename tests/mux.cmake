# Multiplexed gRPC end to end. The muxer's own build piece is pulled in here until the plugin
# host folder includes it itself.
if(TARGET pluginhost AND TARGET yamux)
  include(${CMAKE_SOURCE_DIR}/src/pluginhost/mux.cmake)
endif()
