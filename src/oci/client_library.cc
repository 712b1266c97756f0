#include "oci/client_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/format.h"

namespace oci {
namespace {

constexpr const char kLibrary[] = "libclntsh.so";
// Versioned names of client installs that may lack the unversioned link, newest first.
constexpr const char* kVersionedNames[] = {
    "libclntsh.so.23.1", "libclntsh.so.21.1", "libclntsh.so.20.1", "libclntsh.so.19.1",
    "libclntsh.so.18.1", "libclntsh.so.12.1", "libclntsh.so.11.1"};
constexpr const char kInstallHint[] =
    "install the Oracle Instant Client (Basic or Basic Light package) and add its directory "
    "to LD_LIBRARY_PATH, or set ORACLE_HOME to an Oracle client installation";

struct LoadOutcome {
  const ClientLibrary* lib = nullptr;
  std::optional<base::Error> err;
  bool env_failed = false;  // a library loaded but could not create its environment
};

std::vector<std::string> Candidates() {
  if (const char* only = std::getenv(kClientLibraryEnv); only != nullptr && *only != '\0') {
    return {only};
  }
  std::vector<std::string> names = {kLibrary};
  for (const char* v : kVersionedNames) names.emplace_back(v);
  if (const char* home = std::getenv("ORACLE_HOME"); home != nullptr && *home != '\0') {
    const std::string dir = std::string(home) + "/lib/";
    names.push_back(dir + kLibrary);
    for (const char* v : kVersionedNames) names.push_back(dir + v);
  }
  return names;
}

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn* out, std::string* missing) {
  *out = reinterpret_cast<Fn>(::dlsym(handle, name));
  if (*out == nullptr && missing->empty()) *missing = name;
  return *out != nullptr;
}

// Resolves every entry point; the name of the first missing one otherwise.
std::string ResolveAll(void* h, Api* api) {
  std::string missing;
  Resolve(h, "OCIEnvNlsCreate", &api->EnvNlsCreate, &missing);
  Resolve(h, "OCIHandleAlloc", &api->HandleAlloc, &missing);
  Resolve(h, "OCIHandleFree", &api->HandleFree, &missing);
  Resolve(h, "OCIErrorGet", &api->ErrorGet, &missing);
  Resolve(h, "OCIAttrSet", &api->AttrSet, &missing);
  Resolve(h, "OCIAttrGet", &api->AttrGet, &missing);
  Resolve(h, "OCIServerAttach", &api->ServerAttach, &missing);
  Resolve(h, "OCIServerDetach", &api->ServerDetach, &missing);
  Resolve(h, "OCISessionBegin", &api->SessionBegin, &missing);
  Resolve(h, "OCISessionEnd", &api->SessionEnd, &missing);
  Resolve(h, "OCITransStart", &api->TransStart, &missing);
  Resolve(h, "OCITransCommit", &api->TransCommit, &missing);
  Resolve(h, "OCITransRollback", &api->TransRollback, &missing);
  Resolve(h, "OCIStmtPrepare2", &api->StmtPrepare2, &missing);
  Resolve(h, "OCIStmtRelease", &api->StmtRelease, &missing);
  Resolve(h, "OCIBindByPos", &api->BindByPos, &missing);
  Resolve(h, "OCIDefineByPos", &api->DefineByPos, &missing);
  Resolve(h, "OCIStmtExecute", &api->StmtExecute, &missing);
  Resolve(h, "OCIStmtFetch2", &api->StmtFetch2, &missing);
  Resolve(h, "OCIPing", &api->Ping, &missing);
  Resolve(h, "OCIBreak", &api->Break, &missing);
  Resolve(h, "OCIReset", &api->Reset, &missing);
  Resolve(h, "OCIClientVersion", &api->ClientVersion, &missing);
  Resolve(h, "OCIParamGet", &api->ParamGet, &missing);
  Resolve(h, "OCIDescriptorFree", &api->DescriptorFree, &missing);
  return missing;
}

std::string LoadedPath(void* symbol, const std::string& fallback) {
  Dl_info info;
  if (::dladdr(symbol, &info) != 0 && info.dli_fname != nullptr) return info.dli_fname;
  return fallback;
}

// Creates the process's environment: AL32UTF8 unless the operator chose character sets
// through NLS_LANG or NLS_NCHAR, in which case the client reads them itself.
base::Status CreateEnvironment(ClientLibrary* lib) {
  const bool nls = std::getenv("NLS_LANG") != nullptr || std::getenv("NLS_NCHAR") != nullptr;
  const uint16_t cs = nls ? 0 : kAL32UTF8;
  void* env = nullptr;
  const int32_t rc = lib->api.EnvNlsCreate(&env, kOCI_THREADED, nullptr, nullptr, nullptr, nullptr,
                                           0, nullptr, cs, cs);
  if (rc == kOCI_SUCCESS || rc == kOCI_SUCCESS_WITH_INFO) {
    lib->env = env;
    return base::OkStatus();
  }
  std::string reason = base::Format("status %d", rc);
  if (env != nullptr) {
    int32_t code = 0;
    unsigned char buf[kOCI_ERROR_MAXMSG_SIZE2] = {};
    if (lib->api.ErrorGet(env, 1, nullptr, &code, buf, sizeof buf, kOCI_HTYPE_ENV) ==
        kOCI_SUCCESS) {
      reason = std::string(reinterpret_cast<char*>(buf));
      while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    }
    lib->api.HandleFree(env, kOCI_HTYPE_ENV);
  }
  return base::Errorf("OCIEnvCreate error: %s", reason);
}

LoadOutcome Load() {
  LoadOutcome out;
  std::string first_error;
  for (const std::string& name : Candidates()) {
    void* h = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      if (first_error.empty()) {
        const char* e = ::dlerror();
        first_error = e != nullptr ? e : name + ": cannot be loaded";
      }
      continue;
    }
    auto lib = std::make_unique<ClientLibrary>();
    const std::string missing = ResolveAll(h, &lib->api);
    int32_t v[5] = {};
    if (lib->api.ClientVersion != nullptr)
      lib->api.ClientVersion(&v[0], &v[1], &v[2], &v[3], &v[4]);
    if (!missing.empty() || v[0] == 0) {
      if (first_error.empty()) {
        first_error = missing.empty()
                          ? name + ": reports no usable client version"
                          : name + ": not a usable Oracle client library (no " + missing + ")";
      }
      ::dlclose(h);
      continue;
    }
    lib->version = base::Format("%d.%d.%d.%d.%d", v[0], v[1], v[2], v[3], v[4]);
    lib->path = LoadedPath(reinterpret_cast<void*>(lib->api.ClientVersion), name);
    if (base::Status s = CreateEnvironment(lib.get()); !s.ok()) {
      out.err = s.error();
      out.env_failed = true;
      return out;  // the library is kept loaded: it answered, it just cannot serve
    }
    out.lib = lib.release();  // lives for the whole process, as the library does
    return out;
  }
  const char* only = std::getenv(kClientLibraryEnv);
  const std::string what = only != nullptr && *only != '\0'
                               ? base::Format("%s (named by %s)", only, kClientLibraryEnv)
                               : std::string(kLibrary);
  out.err = base::Errorf("Oracle client library %s could not be loaded (%s); %s", what, first_error,
                         kInstallHint);
  return out;
}

const LoadOutcome& Outcome() {
  static const LoadOutcome* const outcome = new LoadOutcome(Load());
  return *outcome;
}

}  // namespace

base::Result<const ClientLibrary*> Client() {
  const LoadOutcome& o = Outcome();
  if (o.lib != nullptr) return o.lib;
  return *o.err;
}

base::Result<const ClientLibrary*> PrepareClientLibrary() {
  const LoadOutcome& o = Outcome();
  if (o.env_failed) {
    std::fputs("OCIEnvCreate error\n", stderr);
    std::fflush(stderr);
    std::exit(1);
  }
  return Client();
}

}  // namespace oci
