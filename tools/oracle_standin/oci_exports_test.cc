// Loads libclntsh.so the way the driver does (dlopen by path, RTLD_LOCAL) and checks that it
// exports every client function the driver may look up, and nothing of its insides.
#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// Loads the library named by STANDIN_LIBRARY_PATH, looks up a list of C entry points with dlsym,
// checks that one mangled C++ name cannot be found, and then calls one function through its
// looked-up pointer. Every step uses the same handle, so the load must succeed first and the
// unload comes last. A lookup proves only that a name is exported; the final call also shows that
// the library can run on its own.
TEST(StandinExportsTest, ExportsTheClientFunctionsOnly) {
  // RTLD_NOW binds the library's undefined functions at load, so an unresolved one fails here and
  // not at its first call.
  void* lib = dlopen(STANDIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  // The test must stop on a null handle: glibc takes null as RTLD_DEFAULT, and the lookups below
  // would then search the whole program.
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : {"OCIEnvCreate",
                           "OCIEnvNlsCreate",
                           "OCIHandleAlloc",
                           "OCIHandleFree",
                           "OCIErrorGet",
                           "OCIAttrSet",
                           "OCIAttrGet",
                           "OCIServerAttach",
                           "OCIServerDetach",
                           "OCISessionBegin",
                           "OCISessionEnd",
                           "OCITransStart",
                           "OCITransCommit",
                           "OCITransRollback",
                           "OCIStmtPrepare2",
                           "OCIStmtRelease",
                           "OCIBindByPos",
                           "OCIBindByPos2",
                           "OCIBindByName",
                           "OCIDefineByPos",
                           "OCIDefineByPos2",
                           "OCIStmtExecute",
                           "OCIStmtFetch2",
                           "OCIParamGet",
                           "OCIDescriptorFree",
                           "OCIPing",
                           "OCIBreak",
                           "OCIReset",
                           "OCIClientVersion",
                           "OCIServerVersion",
                           "OCIServerRelease",
                           "OCIServerRelease2",
                           "OCINlsEnvironmentVariableGet",
                           "OCINlsCharSetNameToId",
                           "OCINlsNumericInfoGet",
                           "OCIThreadProcessInit",
                           "OCIThreadKeyInit",
                           "OCIThreadKeyDestroy",
                           "OCIThreadKeyGet",
                           "OCIThreadKeySet",
                           "OCIBindByName2",
                           "OCIDefineDynamic",
                           "OCIStmtGetNextResult",
                           "OCIDescriptorAlloc",
                           "OCIArrayDescriptorAlloc",
                           "OCIArrayDescriptorFree",
                           "OCIDateTimeConstruct",
                           "standin_live_handles",
                           "standin_handle_report",
                           "standin_misuse_count",
                           "standin_cached_statements",
                           "standin_breaks_received",
                           "standin_sleeping_calls",
                           "standin_last_misuse",
                           "standin_reset",
                           "standin_state_json"}) {
    // EXPECT goes on after a failure, so one run lists every name that is not exported.
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  }
  // Internal C++ names stay hidden, so they cannot clash with the program's own.
  EXPECT_EQ(dlsym(lib,
                  "_ZN7standin11ParseNumberERKNSt7__cxx1112basic_stringIcSt11char_"
                  "traitsIcESaIcEEE"),
            nullptr);
  using Version = void (*)(int32_t*, int32_t*, int32_t*, int32_t*, int32_t*);
  // dlsym returns an untyped pointer, so nothing checks this cast: Version must be kept equal to
  // the prototype in oci_standin.h by hand.
  auto version = reinterpret_cast<Version>(dlsym(lib, "OCIClientVersion"));
  ASSERT_NE(version, nullptr);
  int32_t v[5] = {};
  version(&v[0], &v[1], &v[2], &v[3], &v[4]);
  // Only the first of the five numbers is pinned down.
  EXPECT_EQ(v[0], 99);
  // `version` points into the library and must not be called after this.
  dlclose(lib);
}

}  // namespace
