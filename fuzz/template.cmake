if(PLUGIN_BUILD_FUZZ)
  # The template engine and the base library it formats with, built with coverage feedback
  # as a copy of their own, so the fuzzer sees inside them.
  set(template_fuzz_srcs)
  foreach(lib tmpl base)
    get_target_property(srcs ${lib} SOURCES)
    get_target_property(dir ${lib} SOURCE_DIR)
    list(TRANSFORM srcs PREPEND ${dir}/)
    list(APPEND template_fuzz_srcs ${srcs})
  endforeach()
  add_library(template_fuzzlib STATIC ${template_fuzz_srcs})
  target_compile_options(template_fuzzlib PRIVATE -fsanitize=fuzzer-no-link)
  target_link_libraries(template_fuzzlib PUBLIC Threads::Threads OpenSSL::Crypto)

  add_executable(template_fuzz ${CMAKE_CURRENT_LIST_DIR}/template_fuzz.cc)
  target_compile_options(template_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(template_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(template_fuzz PRIVATE template_fuzzlib)
endif()
