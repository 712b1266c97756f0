if(PLUGIN_BUILD_FUZZ)
  # A copy of the multiplexer built with coverage feedback, so the fuzzer sees inside it
  # without changing the library that everything else links.
  get_target_property(yamux_fuzz_srcs yamux SOURCES)
  get_target_property(yamux_fuzz_dir yamux SOURCE_DIR)
  list(TRANSFORM yamux_fuzz_srcs PREPEND ${yamux_fuzz_dir}/)
  add_library(yamux_fuzzlib STATIC ${yamux_fuzz_srcs})
  target_compile_options(yamux_fuzzlib PRIVATE -fsanitize=fuzzer-no-link)
  target_link_libraries(yamux_fuzzlib PUBLIC base Threads::Threads)

  add_executable(yamux_fuzz ${CMAKE_CURRENT_LIST_DIR}/yamux_fuzz.cc)
  target_compile_options(yamux_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(yamux_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(yamux_fuzz PRIVATE yamux_fuzzlib)
endif()
