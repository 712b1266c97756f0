/*
 * Finds, checks and initialises the Oracle client library once, then hands the same result to
 * every caller. Load walks the candidate names in order; the first that opens, has all entry
 * points and reports a version goes on to CreateEnvironment, and a failure there ends the search.
 * Outcome keeps what Load returned, so failure is as final as success: a client installed later is
 * not noticed until the process restarts.
 */
#include "oci/client_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "base/env.h"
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

// Load sets either `lib` or `err`, not both, which is why Client may dereference `err` whenever
// `lib` is null.
struct LoadOutcome {
  const ClientLibrary* lib = nullptr;
  std::optional<base::Error> err;
  bool env_failed = false;  // a library loaded but could not create its environment
};

// Order is preference. Bare names come first, for dlopen to look up on the loader's search path,
// then full paths under ORACLE_HOME: 8 names without that variable, 16 with it.
std::vector<std::string> Candidates() {
  if (std::string only = base::GetEnv(kClientLibraryEnv); !only.empty()) return {only};
  std::vector<std::string> names = {kLibrary};
  for (const char* v : kVersionedNames) names.emplace_back(v);
  if (const std::string home = base::GetEnv("ORACLE_HOME"); !home.empty()) {
    const std::string dir = home + "/lib/";
    names.push_back(dir + kLibrary);
    for (const char* v : kVersionedNames) names.push_back(dir + v);
  }
  return names;
}

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn* out, std::string* missing) {
  *out = reinterpret_cast<Fn>(::dlsym(handle, name));
  // Keeps the first name that failed; later failures leave it alone.
  if (*out == nullptr && missing->empty()) *missing = name;
  return *out != nullptr;
}

// Resolves every entry point; the name of the first missing one otherwise.
std::string ResolveAll(void* h, Api* api) {
  // The lookups go on after a failure, so each pointer ends up either resolved or null. Load
  // relies on this when it tests `client_version` before calling it.
  std::string missing;
  Resolve(h, "OCIEnvNlsCreate", &api->env_nls_create, &missing);
  Resolve(h, "OCIHandleAlloc", &api->handle_alloc, &missing);
  Resolve(h, "OCIHandleFree", &api->handle_free, &missing);
  Resolve(h, "OCIErrorGet", &api->error_get, &missing);
  Resolve(h, "OCIAttrSet", &api->attr_set, &missing);
  Resolve(h, "OCIAttrGet", &api->attr_get, &missing);
  Resolve(h, "OCIServerAttach", &api->server_attach, &missing);
  Resolve(h, "OCIServerDetach", &api->server_detach, &missing);
  Resolve(h, "OCISessionBegin", &api->session_begin, &missing);
  Resolve(h, "OCISessionEnd", &api->session_end, &missing);
  Resolve(h, "OCITransStart", &api->trans_start, &missing);
  Resolve(h, "OCITransCommit", &api->trans_commit, &missing);
  Resolve(h, "OCITransRollback", &api->trans_rollback, &missing);
  Resolve(h, "OCIStmtPrepare2", &api->stmt_prepare2, &missing);
  Resolve(h, "OCIStmtRelease", &api->stmt_release, &missing);
  Resolve(h, "OCIBindByPos", &api->bind_by_pos, &missing);
  Resolve(h, "OCIDefineByPos", &api->define_by_pos, &missing);
  Resolve(h, "OCIStmtExecute", &api->stmt_execute, &missing);
  Resolve(h, "OCIStmtFetch2", &api->stmt_fetch2, &missing);
  Resolve(h, "OCIPing", &api->ping, &missing);
  Resolve(h, "OCIBreak", &api->break_call, &missing);
  Resolve(h, "OCIReset", &api->reset, &missing);
  Resolve(h, "OCIClientVersion", &api->client_version, &missing);
  Resolve(h, "OCIParamGet", &api->param_get, &missing);
  Resolve(h, "OCIDescriptorFree", &api->descriptor_free, &missing);
  Resolve(h, "OCINlsEnvironmentVariableGet", &api->nls_environment_variable_get, &missing);
  return missing;
}

std::string LoadedPath(void* symbol, const std::string& fallback) {
  Dl_info info;
  if (::dladdr(symbol, &info) != 0 && info.dli_fname != nullptr) return info.dli_fname;
  return fallback;
}

// True when NLS_LANG names a character set (language_territory.charset).
bool NlsLangNamesCharset() {
  const std::string v = base::GetEnv("NLS_LANG");
  const size_t dot = v.find('.');
  // A dot with nothing after it does not count: "AMERICAN_AMERICA." gives false, while
  // "AMERICAN_AMERICA.AL32UTF8" and ".AL32UTF8" give true.
  return dot != std::string::npos && dot + 1 < v.size();
}

// The character sets to ask for: AL32UTF8 unless NLS_LANG names one (then the client takes
// both from NLS_LANG and NLS_NCHAR). Without a character set of its own the client would
// fall back to US7ASCII, where every non-ASCII byte of a password becomes '?'. NLS_NCHAR
// alone still chooses the national character set.
std::pair<uint16_t, uint16_t> Charsets(const Api& api) {
  if (NlsLangNamesCharset()) return {0, 0};
  uint16_t ncs = kAL32UTF8;
  if (!base::GetEnv("NLS_NCHAR").empty()) {
    uint16_t id = 0;
    size_t size = 0;
    // An NLS_NCHAR that the client cannot turn into a nonzero id is passed over, and the national
    // character set stays AL32UTF8.
    if (api.nls_environment_variable_get(&id, 0, kOCI_NLS_NCHARSET_ID, 0, &size) == kOCI_SUCCESS &&
        id != 0) {
      ncs = id;
    }
  }
  return {kAL32UTF8, ncs};
}

// The character set the environment ended up with, and a warning when it is not UTF-8.
std::string CharsetWarning(const ClientLibrary& lib) {
  void* err = nullptr;
  // The check is advisory: if the handle or the attribute cannot be had, there is no warning and
  // the environment is still used.
  if (lib.api.handle_alloc(lib.env, &err, kOCI_HTYPE_ERROR, 0, nullptr) != kOCI_SUCCESS) {
    return "";
  }
  uint16_t id = 0;
  const int32_t rc =
      lib.api.attr_get(lib.env, kOCI_HTYPE_ENV, &id, nullptr, kOCI_ATTR_CHARSET_ID, err);
  (void)lib.api.handle_free(err, kOCI_HTYPE_ERROR);
  if (rc != kOCI_SUCCESS || id == kAL32UTF8 || id == kUTF8) return "";
  return base::Format(
      "the client character set (id %d) is neither AL32UTF8 nor UTF8: characters it cannot "
      "represent, in passwords too, reach the database as '?'",
      id);
}

// Creates the process's environment in the character sets Charsets chooses.
base::Status CreateEnvironment(ClientLibrary* lib) {
  const auto [cs, ncs] = Charsets(lib->api);
  void* env = nullptr;
  // Threaded mode is needed because several threads share this environment, among them the
  // attaches that run on threads of their own.
  const int32_t rc = lib->api.env_nls_create(&env, kOCI_THREADED, nullptr, nullptr, nullptr,
                                             nullptr, 0, nullptr, cs, ncs);
  if (rc == kOCI_SUCCESS || rc == kOCI_SUCCESS_WITH_INFO) {
    // Must be set before CharsetWarning runs, which allocates its error handle from `lib->env` and
    // queries it.
    lib->env = env;
    lib->charset_warning = CharsetWarning(*lib);
    return base::OkStatus();
  }
  std::string reason = base::Format("status %d", rc);
  // A failed create may still hand back an environment, and the reason is read from that handle
  // before it is freed. Without one the message has just the number, such as "status -1".
  if (env != nullptr) {
    int32_t code = 0;
    unsigned char buf[kOCI_ERROR_MAXMSG_SIZE2] = {};
    if (lib->api.error_get(env, 1, nullptr, &code, buf, sizeof buf, kOCI_HTYPE_ENV) ==
        kOCI_SUCCESS) {
      reason = std::string(reinterpret_cast<char*>(buf));
      while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    }
    lib->api.handle_free(env, kOCI_HTYPE_ENV);
  }
  return base::Errorf("OCIEnvCreate error: %s", reason);
}

LoadOutcome Load() {
  LoadOutcome out;
  std::string first_error;
  for (const std::string& name : Candidates()) {
    // RTLD_NOW resolves the library's undefined functions at once, so a broken install fails here,
    // where the next candidate can be tried, and not in the middle of a later call.
    void* h = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      // The first failure is the one reported, so the message speaks of the preferred candidate
      // and not of the last path tried.
      if (first_error.empty()) {
        const char* e = ::dlerror();
        first_error = e != nullptr ? e : name + ": cannot be loaded";
      }
      continue;
    }
    auto lib = std::make_unique<ClientLibrary>();
    const std::string missing = ResolveAll(h, &lib->api);
    int32_t v[5] = {};
    if (lib->api.client_version != nullptr)
      lib->api.client_version(&v[0], &v[1], &v[2], &v[3], &v[4]);
    // `v` stays zero when `client_version` is missing or fills nothing in, so a major version of 0
    // marks the library as unusable.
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
    lib->major_version = v[0];
    lib->path = LoadedPath(reinterpret_cast<void*>(lib->api.client_version), name);
    if (base::Status s = CreateEnvironment(lib.get()); !s.ok()) {
      out.err = s.error();
      out.env_failed = true;
      return out;  // the library is kept loaded: it answered, it just cannot serve
    }
    out.lib = lib.release();  // lives for the whole process, as the library does
    return out;
  }
  const std::string only = base::GetEnv(kClientLibraryEnv);
  const std::string what = !only.empty() ? base::Format("%s (named by %s)", only, kClientLibraryEnv)
                                         : std::string(kLibrary);
  out.err = base::Errorf("Oracle client library %s could not be loaded (%s); %s", what, first_error,
                         kInstallHint);
  return out;
}

const LoadOutcome& Outcome() {
  // Initialisation of a function static runs once even when threads arrive together; the others
  // wait for it. The object is never destroyed, so threads still running at exit can read it.
  static const LoadOutcome* const kOutcome = new LoadOutcome(Load());
  return *kOutcome;
}

}  // namespace

base::Result<const ClientLibrary*> Client() {
  const LoadOutcome& o = Outcome();
  if (o.lib != nullptr) return o.lib;
  return *o.err;
}

base::Result<const ClientLibrary*> PrepareClientLibrary() {
  // Client's error does not tell a failed environment from a library that was not found, so the
  // stored outcome is looked at first.
  const LoadOutcome& o = Outcome();
  if (o.env_failed) {
    // The reason the client gave follows the fixed text.
    std::fprintf(stderr, "%s\n", o.err->text().c_str());
    std::fflush(stderr);
    std::exit(1);
  }
  return Client();
}

}  // namespace oci
