# Works out the build's version from the source tree and writes it where the build and the
# packager read it. Run at every build in script mode:
#
#   cmake -DSOURCE_DIR=... -DFALLBACK=... -DOUTPUT_CC=... -DOUTPUT_TXT=... -P BuildVersion.cmake
#
# The version is, in the first case that applies:
#   - at a tag vX.Y.Z:                        X.Y.Z
#   - N commits after such a tag:             X.Y.Z+N.g<commit>
#   - in a checkout without such a tag:       FALLBACK+g<commit>
#   - outside a checkout (a source archive):  FALLBACK
# with ".dirty" appended when the checkout has uncommitted changes. Every form starts with a
# digit and holds no "-", so it is also a valid Debian package version. The outputs are rewritten
# only when the version changed, so an unchanged tree relinks nothing.
cmake_policy(VERSION 3.20)

# Writes `content` to `path` unless the file already holds exactly that.
function(write_if_changed path content)
  set(old "")
  if(EXISTS "${path}")
    file(READ "${path}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${path}" "${content}")
  endif()
endfunction()

set(version "${FALLBACK}")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --tags --match "v[0-9]*" --long
            --dirty=.dirty
    OUTPUT_VARIABLE described
    RESULT_VARIABLE described_status
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  if(described_status EQUAL 0 AND described MATCHES "^v([0-9][^-]*)-([0-9]+)-(g[0-9a-f]+)(\\.dirty)?$")
    set(version "${CMAKE_MATCH_1}")
    if(NOT CMAKE_MATCH_2 EQUAL 0)
      set(version "${version}+${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
    endif()
    set(dirty "${CMAKE_MATCH_4}")
  else()
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --always --dirty=.dirty
      OUTPUT_VARIABLE described
      RESULT_VARIABLE described_status
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
    if(described_status EQUAL 0 AND described MATCHES "^([0-9a-f]+)(\\.dirty)?$")
      set(version "${FALLBACK}+g${CMAKE_MATCH_1}")
      set(dirty "${CMAKE_MATCH_2}")
    endif()
  endif()
  string(APPEND version "${dirty}")
endif()

set(cc "// Generated at build time by cmake/BuildVersion.cmake; do not edit.\n")
string(APPEND cc "#include \"plugin/build_version.h\"\n\n")
string(APPEND cc "namespace plugin {\n\n")
string(APPEND cc "std::string_view BuildVersion() { return \"${version}\"; }\n\n")
string(APPEND cc "}  // namespace plugin\n")

write_if_changed("${OUTPUT_CC}" "${cc}")
write_if_changed("${OUTPUT_TXT}" "${version}\n")
