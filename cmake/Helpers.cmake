# plugin_test(NAME LABEL SOURCES... LIBS ...): a GoogleTest binary registered with ctest.
function(plugin_test name label)
  if(NOT PLUGIN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # Test code includes the helpers of tools/ and tests/ by their paths from the tree's root.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS ${label} TIMEOUT 600)
endfunction()

# plugin_bench(NAME SOURCES... LIBS ...): a benchmark binary in ${CMAKE_BINARY_DIR}/bench.
function(plugin_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${B_LIBS})
endfunction()

# plugin_proto_library(NAME ROOT DIR FILES... DEPS...): compiles .proto files (paths relative to
# ROOT, which is the import root) into a static library with messages and gRPC stubs.
function(plugin_proto_library name)
  cmake_parse_arguments(P "" "ROOT" "FILES;DEPS" ${ARGN})
  set(srcs)
  set(out ${CMAKE_BINARY_DIR}/proto)
  foreach(rel ${P_FILES})
    get_filename_component(dir ${rel} DIRECTORY)
    get_filename_component(stem ${rel} NAME_WE)
    set(base ${out}/${dir}/${stem})
    add_custom_command(
      OUTPUT ${base}.pb.cc ${base}.pb.h ${base}.grpc.pb.cc ${base}.grpc.pb.h
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
      COMMAND protobuf::protoc
        -I ${P_ROOT} -I ${CMAKE_SOURCE_DIR}/proto -I /usr/share/grpc-proto -I /usr/include
        --cpp_out=${out} --grpc_out=${out}
        --plugin=protoc-gen-grpc=$<TARGET_FILE:gRPC::grpc_cpp_plugin>
        ${P_ROOT}/${rel}
      DEPENDS ${P_ROOT}/${rel}
      VERBATIM)
    list(APPEND srcs ${base}.pb.cc ${base}.grpc.pb.cc)
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${out})
  target_link_libraries(${name} PUBLIC protobuf::libprotobuf gRPC::grpc++ ${P_DEPS})
  target_compile_options(${name} PRIVATE -w)
endfunction()
