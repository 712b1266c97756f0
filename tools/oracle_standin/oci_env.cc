// Environment, handle, error and attribute entry points, the version and NLS helpers, and the
// stand-in's own test helpers.
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

#include "tools/oracle_standin/connection.h"
#include "tools/oracle_standin/env_thread.h"
#include "tools/oracle_standin/oci_internal.h"
#include "tools/oracle_standin/oci_standin.h"

namespace oracle_standin {
namespace {

// The map is built on first use and deliberately never deleted, so a lookup made late in process
// exit, for instance from a client's exit handler, still finds it intact. Keys are upper case, so
// callers pass names through Upper before searching.
const std::map<std::string, uint16_t>& CharsetIds() {
  static const auto* ids = new std::map<std::string, uint16_t>{
      {"US7ASCII", 1},   {"WE8ISO8859P1", 31}, {"WE8MSWIN1252", 178}, {"UTF8", 871},
      {"AL32UTF8", 873}, {"UTF16", 1000},      {"AL16UTF16", 2000}};
  return *ids;
}

// Scans by value because the map is keyed by name. Id 0 is not in the table and so counts as
// unknown, which fits its use elsewhere as the sign of an unset or unrecognised set.
bool KnownCharset(uint16_t id) {
  for (const auto& [name, v] : CharsetIds()) {
    if (v == id) return true;
  }
  return false;
}

std::string Upper(std::string s) {
  // toupper is undefined for negative values other than EOF, so each byte goes through unsigned
  // char first; a plain char above 127 could be negative.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The character set a variable names: NLS_LANG is language_territory.charset; NLS_NCHAR is a
// bare name. 0 when the variable is set but names no known character set.
uint16_t CharsetFromVariable(const char* variable, uint16_t fallback) {
  // Two kinds of "no answer" are kept apart. An unset or empty variable, or an NLS_LANG without a
  // dot, gives the fallback; a name that is present but unknown gives 0, which callers treat as an
  // error. For example, NLS_LANG=american_america.utf8 is cut to "utf8", upper-cased and found as
  // 871.
  const char* v = std::getenv(variable);
  if (!v || !*v) return fallback;
  std::string text = v;
  if (std::string(variable) == "NLS_LANG") {
    size_t dot = text.find('.');
    if (dot == std::string::npos) return fallback;
    text = text.substr(dot + 1);
  }
  auto it = CharsetIds().find(Upper(text));
  return it == CharsetIds().end() ? 0 : it->second;
}

// The release OCIClientVersion reports. No real client reports 99, so a log line naming it
// shows the stand-in was loaded; ORACLE_STANDIN_CLIENT_RELEASE (a number from 11 to 99) makes it
// pass for that release, for tests of clients that adapt to the release they find.
int32_t ClientRelease() {
  // The lambda runs once, on the first call, so a later change to the variable has no effect and
  // the warning is printed at most once per process.
  static const int32_t release = [] {
    const char* v = std::getenv("ORACLE_STANDIN_CLIENT_RELEASE");
    if (!v || !*v) return 99;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    // strtol stops at the first character it cannot use, so the end check rejects trailing text:
    // "19" gives 19, while "19c" leaves end at the "c" and is reported as 99. A number too large
    // for long is clamped by strtol and then fails the range test.
    if (*end != 0 || n < 11 || n > 99) {
      std::fprintf(stderr,
                   "oracle-standin: ORACLE_STANDIN_CLIENT_RELEASE=%s is not a release from 11 "
                   "to 99; reporting 99\n",
                   v);
      return 99;
    }
    return static_cast<int>(n);
  }();
  return release;
}

// Bytes per character of a character set: the most one character takes, and the width of a
// fixed-width set (0 for a varying-width one).
struct CharWidth {
  int32_t max = 1;
  int32_t fixed = 1;
};

// A fixed width of 0 tells the caller that it cannot turn bytes into characters by division. Ids
// not listed here, including the 0 left by an unrecognised NLS_LANG, take the single-byte default.
CharWidth WidthOf(uint16_t charset) {
  switch (charset) {
    case 871:  // UTF8
      return {3, 0};
    case kCharsetAl32Utf8:
      return {4, 0};
    case kCharsetUtf16:
    case kCharsetAl16Utf16:
      return {4, 0};  // two bytes a code unit, four for a surrogate pair
    default:
      return {1, 1};  // the single-byte sets
  }
}

// Runs when the library is unloaded or, at exit, after every exit handler: a client may free
// its handles in an exit handler of its own, registered before the library was loaded.
std::atomic<bool> environment_made{false};

__attribute__((destructor)) void ReportLeaksAtExit() {
  // The flag is set only once CreateEnvironment has passed its enable check, so a process that
  // loaded the library but was refused an environment gets no leak report.
  if (!environment_made.load()) return;  // nothing was ever allocated
  int live = LiveHandleCount();
  if (live > 0) {
    std::fprintf(stderr, "oracle-standin: %d handle(s) never freed at exit: %s\n", live,
                 LiveHandleReport().c_str());
  }
}

// Returns null for types a client may not allocate by itself, such as environments, binds and
// defines; OCIHandleAlloc reports that as a misuse. The handle comes back without its type and env
// fields, which the caller must set before registering it.
std::unique_ptr<Handle> NewHandle(uint32_t type) {
  switch (type) {
    case kHtypeError:
      return std::make_unique<ErrorHandle>();
    case kHtypeSvcCtx:
      return std::make_unique<SvcCtxHandle>();
    case kHtypeStmt:
      return std::make_unique<StmtHandle>();
    case kHtypeServer:
      return std::make_unique<ServerHandle>();
    case kHtypeSession:
      return std::make_unique<SessionHandle>();
    case kHtypeTrans:
      return std::make_unique<TransHandle>();
    case kHtypeDescribe:
      return std::make_unique<DescribeHandle>();
    default:
      return nullptr;
  }
}

// Does the work of both environment entry points. The output is nulled before the enable check, so
// a refused call leaves a null handle, whereas a character set problem returns kError together
// with a live handle that holds the error. Callers therefore have to look at the handle as well as
// the return code.
int32_t CreateEnvironment(void** envhpp, uint32_t mode, size_t xtramem_sz, void** usrmempp,
                          uint16_t charset, uint16_t ncharset) {
  if (!envhpp) {
    RecordMisuse("OCIEnvNlsCreate: NULL envhpp");
    return kInvalidHandle;
  }
  *envhpp = nullptr;
  const char* enable = std::getenv("ORACLE_STANDIN_ENABLE");
  if (!enable || std::strcmp(enable, "1") != 0) {
    std::fprintf(stderr,
                 "oracle-standin: this libclntsh.so is the test stand-in, not an Oracle client; "
                 "it creates no environment unless ORACLE_STANDIN_ENABLE=1\n");
    return kError;
  }
  // Set before the first handle can be registered, so the exit report covers whatever a later step
  // leaves behind.
  environment_made = true;
  StartEnvironmentThreadIfAsked();
  auto env = std::make_unique<EnvHandle>();
  env->type = kHtypeEnv;
  env->mode = mode;
  // The extra memory belongs to the handle: the client gets a pointer into user_memory, which
  // stays valid only until the handle is freed and must not be freed separately.
  if (xtramem_sz > 0) {
    env->user_memory.resize(xtramem_sz);
    if (usrmempp) *usrmempp = env->user_memory.data();
  }
  OraError problem{};
  // The two ids must be given together or not at all. The pair (873, 2000) is accepted, (873, 0)
  // fails with 12715, and (0, 0) takes both sets from the environment variables below.
  if ((charset == 0) != (ncharset == 0)) {
    problem = Ora(12715);
  } else if (charset != 0) {
    if (!KnownCharset(charset) || !KnownCharset(ncharset)) problem = Ora(12715);
    env->charset = charset;
    env->ncharset = ncharset;
  } else {
    env->charset = CharsetFromVariable("NLS_LANG", kCharsetUs7Ascii);
    env->ncharset = CharsetFromVariable("NLS_NCHAR", kCharsetAl16Utf16);
    // CharsetFromVariable gives 0 only for a variable that names an unknown set, so unset
    // variables never lead to this error.
    if (env->charset == 0 || env->ncharset == 0) problem = Ora(12705);
  }
  // A non-empty path selects the file-backed database, anything else the in-memory one that
  // standin_reset refills. standin_state_json repeats this choice, so the two must change
  // together.
  const char* state = std::getenv("ORACLE_STANDIN_STATE");
  env->db = (state && *state) ? Database::File(state) : Database::Memory();
  // Ownership passes to the handle registry here, and only the raw pointer is used afterwards.
  // Registration comes before the error return because the client must be able to pass a failed
  // environment to OCIErrorGet and OCIHandleFree.
  EnvHandle* raw = static_cast<EnvHandle*>(RegisterHandle(std::move(env)));
  *envhpp = raw;
  if (problem.code) {
    // As the real library does, the failed environment is returned for OCIErrorGet and must be
    // freed by the caller.
    raw->errors.Set(problem);
    return kError;
  }
  return kSuccess;
}

// Copies `text` into an OCIErrorGet buffer, cut to fit and NUL-terminated.
void CopyText(const std::string& text, unsigned char* buf, uint32_t size) {
  // The zero test has to come first, since size - 1 would otherwise wrap to a huge length. With a
  // size of 5, a ten-character message is cut to four characters and the terminator.
  if (!buf || size == 0) return;
  size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(buf, text.data(), n);
  buf[n] = 0;
}

// Returns the full length of the text without the terminator, whatever was copied. A caller can
// pass a null buffer to learn the length and then allocate one byte more. Ten characters into a
// buffer of 4 copies three and returns 10; a result equal to or above the size means the text was
// cut.
size_t CopyOut(const std::string& text, char* buf, size_t size) {
  if (buf && size > 0) {
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = 0;
  }
  return text.size();
}

}  // namespace
}  // namespace oracle_standin

using namespace oracle_standin;  // NOLINT: the exported functions live in the global namespace

STANDIN_EXPORT int32_t OCIEnvNlsCreate(void** envhpp, uint32_t mode, void* ctxp,
                                       void* (*malocfp)(void*, size_t),
                                       void* (*ralocfp)(void*, void*, size_t),
                                       void (*mfreefp)(void*, void*), size_t xtramem_sz,
                                       void** usrmempp, uint16_t charset, uint16_t ncharset) {
  return Guard("OCIEnvNlsCreate", [&] {
    return CreateEnvironment(envhpp, mode, xtramem_sz, usrmempp, charset, ncharset);
  });
}

STANDIN_EXPORT int32_t OCIEnvCreate(void** envhpp, uint32_t mode, void* ctxp,
                                    void* (*malocfp)(void*, size_t),
                                    void* (*ralocfp)(void*, void*, size_t),
                                    void (*mfreefp)(void*, void*), size_t xtramem_sz,
                                    void** usrmempp) {
  // Two zero ids make CreateEnvironment take both character sets from NLS_LANG and NLS_NCHAR.
  return Guard("OCIEnvCreate",
               [&] { return CreateEnvironment(envhpp, mode, xtramem_sz, usrmempp, 0, 0); });
}

STANDIN_EXPORT int32_t OCIHandleAlloc(const void* parenth, void** hndlpp, uint32_t type,
                                      size_t xtramem_sz, void** usrmempp) {
  return Guard("OCIHandleAlloc", [&]() -> int32_t {
    // The parent of an allocated handle must be an environment, not a service context or
    // statement. On each failure path the client's output pointer is left as it was.
    auto* env = Find<EnvHandle>(parenth, kHtypeEnv, "OCIHandleAlloc");
    if (!env) return kInvalidHandle;
    if (!hndlpp) {
      RecordMisuse("OCIHandleAlloc: NULL hndlpp");
      return kInvalidHandle;
    }
    std::unique_ptr<Handle> h = NewHandle(type);
    if (!h) {
      RecordMisuse("OCIHandleAlloc: handle type " + std::to_string(type) + " cannot be allocated");
      return kInvalidHandle;
    }
    // The type tag and the owning environment are filled in before registration, so no registered
    // handle from this path lacks them. Later lookups check the type, and GetAttr returns env as
    // the handle's environment.
    h->type = type;
    h->env = env;
    if (xtramem_sz > 0) {
      h->user_memory.resize(xtramem_sz);
      if (usrmempp) *usrmempp = h->user_memory.data();
    }
    *hndlpp = RegisterHandle(std::move(h));
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCIHandleFree(void* hndlp, uint32_t type) {
  return Guard("OCIHandleFree", [&]() -> int32_t {
    // Bind and define handles live inside a statement, so they are turned away before any lookup
    // and are destroyed with that statement.
    if (type == kHtypeBind || type == kHtypeDefine) {
      RecordMisuse("OCIHandleFree: bind and define handles go with their statement");
      return kInvalidHandle;
    }
    Handle* h = FindHandle(hndlp, type, "OCIHandleFree");
    if (!h) return kInvalidHandle;
    // Each case releases what the handle holds before DestroyHandle removes the handle itself. A
    // case that must skip that last step returns instead of breaking.
    switch (type) {
      case kHtypeEnv: {
        // Freeing an environment frees every handle made from it, as the client library
        // does; later use of one of them is a misuse (a freed handle).
        for (Handle* c : ChildrenOf(static_cast<EnvHandle*>(h))) {
          if (c->type == kHtypeServer) {
            auto* server = static_cast<ServerHandle*>(c);
            if (auto conn = server->connection()) conn->End(false);
            server->set_connection(nullptr);
          }
          if (c->type == kHtypeSvcCtx) static_cast<SvcCtxHandle*>(c)->cache.clear();
          c->orphaned = true;  // destroyed below, with its statement's parts
        }
        DestroyOrphans();
        break;
      }
      case kHtypeStmt: {
        auto* stmt = static_cast<StmtHandle*>(h);
        // The refusal leaves the statement alive and usable, so the client can still release it
        // through OCIStmtRelease.
        if (stmt->from_prepare2) {
          RecordMisuse(
              "OCIHandleFree: a statement from OCIStmtPrepare2 is released with "
              "OCIStmtRelease");
          return kInvalidHandle;
        }
        // Returns at once because DestroyStatement disposes of the whole statement; falling
        // through to DestroyHandle would use a handle that is already gone.
        DestroyStatement(stmt);
        return kSuccess;
      }
      case kHtypeServer: {
        auto* server = static_cast<ServerHandle*>(h);
        // The connection is held by shared pointer, so dropping the server's reference might not
        // end it while another holder exists. It is ended explicitly first, and only then is the
        // reference cleared.
        if (auto conn = server->connection()) conn->End(false);
        server->set_connection(nullptr);
        break;
      }
      case kHtypeSvcCtx:
        // The cache hangs off the service context, so it has to be emptied while the context still
        // exists.
        ClearStatementCache(static_cast<SvcCtxHandle*>(h));
        break;
      default:
        break;
    }
    DestroyHandle(h);
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCIErrorGet(void* hndlp, uint32_t recordno, unsigned char* sqlstate,
                                   int32_t* errcodep, unsigned char* bufp, uint32_t bufsiz,
                                   uint32_t type) {
  return Guard("OCIErrorGet", [&]() -> int32_t {
    if (type != kHtypeError && type != kHtypeEnv) {
      RecordMisuse("OCIErrorGet: type must be OCI_HTYPE_ERROR or OCI_HTYPE_ENV");
      return kInvalidHandle;
    }
    Handle* h = FindHandle(hndlp, type, "OCIErrorGet");
    if (!h) return kInvalidHandle;
    // Records are numbered from 1. A client reads 1, 2 and so on until kNoData, so 0 is a plain
    // error and not the end of the list.
    if (recordno == 0) return kError;
    // A null buffer is allowed whatever its size and simply skips the message, which lets a caller
    // fetch the code alone. A real buffer of size 0 has no room even for the terminator.
    if (bufp && bufsiz == 0) return kError;
    const ErrorRecords& records = type == kHtypeEnv ? static_cast<EnvHandle*>(h)->errors
                                                    : static_cast<ErrorHandle*>(h)->records;
    std::optional<OraError> record = records.Get(recordno);
    // Checked before any output is written, so reading past the last record leaves the caller's
    // code and buffers unchanged.
    if (!record) return kNoData;
    if (errcodep) *errcodep = record->code;
    // An SQLSTATE is five characters, and the sixth byte is for the terminator.
    if (sqlstate) CopyText("", sqlstate, 6);
    // The client library ends each message with a line feed; callers trim it.
    CopyText(record->Text() + "\n", bufp, bufsiz);
    return kSuccess;
  });
}

// ---------------------------------------------------------------------------------------------
// Attributes.

namespace oracle_standin {
namespace {

enum class AttrKind { kUb1, kUb2, kUb4, kUb8, kBool, kText, kHandle };

// T decides how many bytes are written to the caller's variable, so call sites name it explicitly
// to match the attribute's documented width; a wider type would overwrite whatever lies beside
// that variable. memcpy is used because the untyped pointer carries no promise of alignment.
template <typename T>
int32_t PutScalar(void* attributep, uint32_t* sizep, T value) {
  std::memcpy(attributep, &value, sizeof(T));
  if (sizep) *sizep = sizeof(T);
  return kSuccess;
}

// Hands out a pointer into the handle's own string, not a copy. It stays valid only until that
// string is changed or its owner is destroyed, and the reported size leaves out the terminator.
int32_t PutText(void* attributep, uint32_t* sizep, const std::string& value) {
  *static_cast<const char**>(attributep) = value.c_str();
  if (sizep) *sizep = static_cast<uint32_t>(value.size());
  return kSuccess;
}

int32_t PutHandle(void* attributep, uint32_t* sizep, const void* value) {
  *static_cast<const void**>(attributep) = value;
  if (sizep) *sizep = sizeof(void*);
  return kSuccess;
}

// Text and handle kinds have no fixed size and give 0. ReadScalar still rejects them when the
// caller's size is also 0, through the default case of its own switch.
size_t ScalarSize(AttrKind k) {
  switch (k) {
    case AttrKind::kUb1:
      return 1;
    case AttrKind::kUb2:
      return 2;
    case AttrKind::kUb4:
      return 4;
    case AttrKind::kUb8:
      return 8;
    case AttrKind::kBool:
      return sizeof(int);
    default:
      return 0;
  }
}

// Reads an integer attribute value whose size must be 0 or the attribute's own size.
bool ReadScalar(const void* attributep, uint32_t size, AttrKind kind, uint64_t* out) {
  // A size of 0 means "the attribute's natural size". For kUb4, 0 and 4 are accepted and 2 is
  // refused. Each case reads into a local of the exact width and then widens it, so the result
  // does not depend on byte order and the upper bytes of the output are zero.
  size_t want = ScalarSize(kind);
  if (!attributep || (size != 0 && size != want)) return false;
  switch (kind) {
    case AttrKind::kUb1: {
      uint8_t v;
      std::memcpy(&v, attributep, 1);
      *out = v;
      break;
    }
    case AttrKind::kUb2: {
      uint16_t v;
      std::memcpy(&v, attributep, 2);
      *out = v;
      break;
    }
    case AttrKind::kUb4: {
      uint32_t v;
      std::memcpy(&v, attributep, 4);
      *out = v;
      break;
    }
    case AttrKind::kUb8: {
      uint64_t v;
      std::memcpy(&v, attributep, 8);
      *out = v;
      break;
    }
    case AttrKind::kBool: {
      int v;
      std::memcpy(&v, attributep, sizeof v);
      *out = v != 0;
      break;
    }
    default:
      return false;
  }
  return true;
}

// Maps an attribute to its field for both setting and reading, so a text attribute added here
// works in both directions. The password is included for setting; GetAttr has to exclude it before
// calling this.
std::string* SessionText(SessionHandle* s, uint32_t attr) {
  switch (attr) {
    case kAttrUsername:
      return &s->username;
    case kAttrPassword:
      return &s->password;
    case kAttrClientIdentifier:
      return &s->client_identifier;
    case kAttrModule:
      return &s->module;
    case kAttrAction:
      return &s->action;
    case kAttrClientInfo:
      return &s->client_info;
    case kAttrDriverName:
      return &s->driver_name;
    default:
      return nullptr;
  }
}

// The caller has already checked that the handle is of type htype, and the casts below depend on
// that. A value of the wrong size or range fails with 24328, while an attribute the handle type
// does not support breaks out of the switch and ends in 24315.
int32_t SetAttr(Handle* h, uint32_t htype, void* attributep, uint32_t size, uint32_t attr,
                ErrorHandle* err) {
  uint64_t v = 0;
  // Fills v as a side effect, so v may be read only after this has returned true.
  auto scalar = [&](AttrKind kind) { return ReadScalar(attributep, size, kind, &v); };
  switch (htype) {
    case kHtypeSvcCtx: {
      auto* svc = static_cast<SvcCtxHandle*>(h);
      if (attr == kAttrServer || attr == kAttrSession || attr == kAttrTrans) {
        if (size != 0 && size != sizeof(void*)) return Fail(err, Ora(24328));
        uint32_t want = attr == kAttrServer    ? kHtypeServer
                        : attr == kAttrSession ? kHtypeSession
                                               : kHtypeTrans;
        // A null attribute pointer detaches the server, session or transaction. Any other pointer
        // must be a live handle of the matching type, and this is checked before the context is
        // touched, so a bad handle leaves the old link in place. The context keeps a plain pointer
        // and does not own the target.
        Handle* target = nullptr;
        if (attributep) {
          target = FindHandle(attributep, want, "OCIAttrSet");
          if (!target) return kInvalidHandle;
        }
        if (attr == kAttrServer) svc->server = static_cast<ServerHandle*>(target);
        if (attr == kAttrSession) svc->session = static_cast<SessionHandle*>(target);
        if (attr == kAttrTrans) svc->trans = static_cast<TransHandle*>(target);
        return kSuccess;
      }
      if (attr == kAttrStmtCacheSize || attr == kAttrCallTimeout) {
        if (!scalar(AttrKind::kUb4)) return Fail(err, Ora(24328));
        (attr == kAttrStmtCacheSize ? svc->stmt_cache_size : svc->call_timeout) =
            static_cast<uint32_t>(v);
        return kSuccess;
      }
      break;
    }
    case kHtypeServer: {
      auto* server = static_cast<ServerHandle*>(h);
      if (attr == kAttrSendTimeout || attr == kAttrReceiveTimeout) {
        if (!scalar(AttrKind::kUb4)) return Fail(err, Ora(24328));
        (attr == kAttrSendTimeout ? server->send_timeout : server->receive_timeout) =
            static_cast<uint32_t>(v);
        return kSuccess;
      }
      if (attr == kAttrBreakOnNetTimeout) {
        if (!scalar(AttrKind::kUb1)) return Fail(err, Ora(24328));
        server->break_on_net_timeout = static_cast<uint8_t>(v);
        return kSuccess;
      }
      break;
    }
    case kHtypeSession: {
      std::string* text = SessionText(static_cast<SessionHandle*>(h), attr);
      if (!text) break;
      // Null with size 0 clears the text; null with a length is an error. The value is copied by
      // length, so the client's text needs no terminator and its buffer can be reused after the
      // call.
      if (!attributep && size > 0) return Fail(err, Ora(24328));
      text->assign(attributep ? static_cast<const char*>(attributep) : "", size);
      return kSuccess;
    }
    case kHtypeStmt: {
      auto* stmt = static_cast<StmtHandle*>(h);
      if (attr == kAttrPrefetchRows || attr == kAttrPrefetchMemory) {
        if (!scalar(AttrKind::kUb4)) return Fail(err, Ora(24328));
        (attr == kAttrPrefetchRows ? stmt->prefetch_rows : stmt->prefetch_memory) =
            static_cast<uint32_t>(v);
        return kSuccess;
      }
      break;
    }
    case kHtypeBind:
    case kHtypeDefine: {
      auto* b = static_cast<BufferHandle*>(h);
      // This attribute exists for binds only. On a define the test fails, and the call ends in
      // 24315 like any other unsupported attribute.
      if (attr == kAttrMaxDataSize && htype == kHtypeBind) {
        if (!scalar(AttrKind::kUb4)) return Fail(err, Ora(24328));
        b->max_data_size = static_cast<uint32_t>(v);
        return kSuccess;
      }
      if (attr == kAttrCharsetId) {
        if (!scalar(AttrKind::kUb2)) return Fail(err, Ora(24328));
        b->charset_id = static_cast<uint16_t>(v);
        return kSuccess;
      }
      if (attr == kAttrCharsetForm) {
        // The size check must run first, because v holds the client's value only once the read has
        // succeeded.
        if (!scalar(AttrKind::kUb1) || (v != 1 && v != 2)) return Fail(err, Ora(24328));
        b->charset_form = static_cast<uint8_t>(v);
        return kSuccess;
      }
      break;
    }
    default:
      break;
  }
  return Fail(err, Ora(24315));
}

int32_t GetAttr(Handle* h, uint32_t htype, void* attributep, uint32_t* sizep, uint32_t attr,
                ErrorHandle* err) {
  if (!attributep) return Fail(err, Ora(24328));
  // Answered once for all handle types. An environment returns itself, since CreateEnvironment
  // does not fill in its env field; parameter descriptors are left out and end in 24315.
  if (attr == kAttrEnv && htype != kDtypeParam) {
    return PutHandle(attributep, sizep, htype == kHtypeEnv ? h : h->env);
  }
  switch (htype) {
    case kHtypeEnv: {
      auto* env = static_cast<EnvHandle*>(h);
      if (attr == kAttrCharsetId) return PutScalar<uint16_t>(attributep, sizep, env->charset);
      if (attr == kAttrNcharsetId) return PutScalar<uint16_t>(attributep, sizep, env->ncharset);
      break;
    }
    case kHtypeError:
      if (attr == kAttrErrorIsRecoverable) return PutScalar<int>(attributep, sizep, 0);
      break;
    case kHtypeSvcCtx: {
      auto* svc = static_cast<SvcCtxHandle*>(h);
      if (attr == kAttrServer) return PutHandle(attributep, sizep, svc->server);
      if (attr == kAttrSession) return PutHandle(attributep, sizep, svc->session);
      if (attr == kAttrTrans) return PutHandle(attributep, sizep, svc->trans);
      if (attr == kAttrStmtCacheSize) {
        return PutScalar<uint32_t>(attributep, sizep, svc->stmt_cache_size);
      }
      if (attr == kAttrCallTimeout) {
        return PutScalar<uint32_t>(attributep, sizep, svc->call_timeout);
      }
      break;
    }
    case kHtypeServer: {
      auto* server = static_cast<ServerHandle*>(h);
      if (attr == kAttrServerStatus) {
        // The local shared pointer keeps the connection alive while its state is read. No
        // connection and a dead one give the same answer, not connected.
        std::shared_ptr<Connection> conn = server->connection();
        bool alive = conn && !conn->dead();
        return PutScalar<uint32_t>(attributep, sizep, alive ? kServerNormal : kServerNotConnected);
      }
      if (attr == kAttrSendTimeout) {
        return PutScalar<uint32_t>(attributep, sizep, server->send_timeout);
      }
      if (attr == kAttrReceiveTimeout) {
        return PutScalar<uint32_t>(attributep, sizep, server->receive_timeout);
      }
      if (attr == kAttrBreakOnNetTimeout) {
        return PutScalar<uint8_t>(attributep, sizep, server->break_on_net_timeout);
      }
      // The database's character set: the simulated database stores AL32UTF8.
      if (attr == kAttrCharsetId) return PutScalar<uint16_t>(attributep, sizep, kCharsetAl32Utf8);
      break;
    }
    case kHtypeSession: {
      auto* s = static_cast<SessionHandle*>(h);
      if (attr == kAttrTransactionInProgress) {
        // The session holds only a weak link, so a connection that has already gone away reads as
        // no transaction instead of an error.
        auto conn = s->conn.lock();
        return PutScalar<int>(attributep, sizep, conn && conn->in_transaction() ? 1 : 0);
      }
      // Breaking here, ahead of the shared lookup, makes the password look like an unsupported
      // attribute (24315) although it can be set.
      if (attr == kAttrPassword) break;  // never readable
      if (std::string* text = SessionText(s, attr)) return PutText(attributep, sizep, *text);
      break;
    }
    case kHtypeStmt: {
      auto* stmt = static_cast<StmtHandle*>(h);
      switch (attr) {
        case kAttrStmtType:
          if (!stmt->prepared) return Fail(err, Ora(24337));
          return PutScalar<uint16_t>(attributep, sizep, stmt->stmt_type);
        case kAttrRowCount:
          // This attribute is 32 bits wide, so a larger count would wrap; kAttrUb8RowCount below
          // is written with 64 bits for that reason.
          return PutScalar<uint32_t>(attributep, sizep, static_cast<uint32_t>(stmt->row_count));
        case kAttrUb8RowCount:
          return PutScalar<uint64_t>(attributep, sizep, stmt->row_count);
        case kAttrRowsFetched:
          return PutScalar<uint32_t>(attributep, sizep, stmt->rows_fetched);
        case kAttrPrefetchRows:
          return PutScalar<uint32_t>(attributep, sizep, stmt->prefetch_rows);
        case kAttrPrefetchMemory:
          return PutScalar<uint32_t>(attributep, sizep, stmt->prefetch_memory);
        case kAttrParseErrorOffset:
          return PutScalar<uint16_t>(attributep, sizep, stmt->parse_error_offset);
        case kAttrSqlFnCode:
          return PutScalar<uint16_t>(attributep, sizep, stmt->stmt_type);
        case kAttrStmtIsReturning:
          // No statement the simulated database runs has a RETURNING clause.
          return PutScalar<uint8_t>(attributep, sizep, 0);
        case kAttrSqlId:
          return PutText(attributep, sizep, stmt->sql_id);
        case kAttrRowid:
          // The descriptor itself is passed. The simulated database has no row ids to give:
          // the descriptor stays empty and the size says so.
          if (!Find<RowidDescriptor>(attributep, kDtypeRowid, "OCIAttrGet (ROWID)")) {
            return kInvalidHandle;
          }
          if (sizep) *sizep = 0;
          return kSuccess;
        case kAttrParamCount:
          // The column list is filled either by running the statement or by describing it. Before
          // either, the call fails with 24338 instead of reporting zero columns.
          if (!stmt->executed && !stmt->described) return Fail(err, Ora(24338));
          return PutScalar<uint32_t>(attributep, sizep,
                                     static_cast<uint32_t>(stmt->result.rows.columns.size()));
        default:
          break;
      }
      break;
    }
    case kDtypeParam: {
      const ResultColumn& c = static_cast<ParamHandle*>(h)->column;
      // A non-zero described_as overrides the stored column type; 0 means the type follows from
      // c.type. So a non-number with 0 is reported as kSqltChr and counts as character data, and a
      // column described as a date does not. A CLOB counts as character data for the charset form,
      // but its character size is reported as 0.
      bool number = c.type == ColType::kNumber;
      bool clob = c.described_as == kDescribeClob;
      bool character = !number && (c.described_as == 0 || c.described_as == kDescribeChar || clob);
      switch (attr) {
        case kAttrDataType:
          return PutScalar<uint16_t>(attributep, sizep,
                                     c.described_as ? c.described_as
                                     : number       ? kSqltNum
                                                    : kSqltChr);
        case kAttrDataSize:
          // Oracle's sizes: 7 bytes for a DATE, 11 for a TIMESTAMP, the locator for a CLOB.
          return PutScalar<uint16_t>(attributep, sizep,
                                     c.described_as == kDescribeDate        ? 7
                                     : c.described_as == kDescribeTimestamp ? 11
                                     : c.described_as == kDescribeClob
                                         ? 4000
                                         : static_cast<uint16_t>(c.size));
        case kAttrName: {
          // The name stays readable after the descriptor is freed, as long as the statement's
          // describe data lives (until it is executed again or released).
          const ParamHandle& p = *static_cast<ParamHandle*>(h);
          return PutText(attributep, sizep, p.stmt->result.rows.columns[p.index].name);
        }
        case kAttrPrecision:
          // Precision and scale have meaning only for numbers, so other columns report 0 for both.
          return PutScalar<int16_t>(attributep, sizep,
                                    static_cast<int16_t>(number ? c.precision : 0));
        case kAttrScale:
          return PutScalar<int8_t>(attributep, sizep, static_cast<int8_t>(number ? c.scale : 0));
        case kAttrIsNull:
          // Every column is reported as nullable, so clients must be ready for nulls in any of
          // them.
          return PutScalar<uint8_t>(attributep, sizep, 1);
        case kAttrCharsetForm:
          return PutScalar<uint8_t>(attributep, sizep, character ? kCharsetFormImplicit : 0);
        case kAttrJsonColumn:
          return PutScalar<int>(attributep, sizep, 0);  // the database holds no JSON columns
        case kAttrCharSize:
          // The declared length of a VARCHAR2 or CHAR column, in characters.
          return PutScalar<uint16_t>(attributep, sizep,
                                     static_cast<uint16_t>(character && !clob ? c.size : 0));
        default:
          break;
      }
      break;
    }
    case kHtypeBind:
    case kHtypeDefine: {
      auto* b = static_cast<BufferHandle*>(h);
      if (attr == kAttrMaxDataSize && htype == kHtypeBind) {
        return PutScalar<uint32_t>(attributep, sizep, b->max_data_size);
      }
      if (attr == kAttrCharsetId) return PutScalar<uint16_t>(attributep, sizep, b->charset_id);
      if (attr == kAttrCharsetForm) return PutScalar<uint8_t>(attributep, sizep, b->charset_form);
      break;
    }
    default:
      break;
  }
  return Fail(err, Ora(24315));
}

}  // namespace
}  // namespace oracle_standin

STANDIN_EXPORT int32_t OCIAttrSet(void* trgthndlp, uint32_t trghndltyp, void* attributep,
                                  uint32_t size, uint32_t attrtype, void* errhp) {
  return Guard("OCIAttrSet", [&]() -> int32_t {
    // Both lookups run before either result is tested, so a call with two bad handles has both of
    // them checked. Without a valid error handle there is nowhere to put an error, hence the bare
    // kInvalidHandle.
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCIAttrSet");
    Handle* h = FindHandle(trgthndlp, trghndltyp, "OCIAttrSet");
    if (!err || !h) return kInvalidHandle;
    return SetAttr(h, trghndltyp, attributep, size, attrtype, err);
  });
}

STANDIN_EXPORT int32_t OCIAttrGet(const void* trgthndlp, uint32_t trghndltyp, void* attributep,
                                  uint32_t* sizep, uint32_t attrtype, void* errhp) {
  return Guard("OCIAttrGet", [&]() -> int32_t {
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCIAttrGet");
    if (!err) return kInvalidHandle;
    // A column's parameter descriptor may be read as a describe handle, as Oracle's own client
    // layer does.
    uint32_t type = trghndltyp;
    // A describe request is first looked up with type 0, which does not insist on a type, and the
    // handle's real type is examined next. A parameter descriptor switches type to kDtypeParam, so
    // GetAttr reads it as a column; a true describe handle passes unchanged; anything else is
    // looked up again with the strict type, which fails.
    Handle* h = FindHandle(trgthndlp, type == kHtypeDescribe ? 0 : type, "OCIAttrGet");
    if (h && type == kHtypeDescribe) {
      if (h->type == kDtypeParam) type = kDtypeParam;
      if (h->type != type) h = FindHandle(trgthndlp, type, "OCIAttrGet");  // notes the misuse
    }
    if (!h) return kInvalidHandle;
    return GetAttr(h, type, attributep, sizep, attrtype, err);
  });
}

STANDIN_EXPORT void OCIClientVersion(int32_t* feature_release, int32_t* release_update,
                                     int32_t* release_update_revision, int32_t* increment,
                                     int32_t* ext) {
  // Each output may be null, and only the feature release varies; the other four parts of the
  // version are always 0.
  if (feature_release) *feature_release = ClientRelease();
  if (release_update) *release_update = 0;
  if (release_update_revision) *release_update_revision = 0;
  if (increment) *increment = 0;
  if (ext) *ext = 0;
}

STANDIN_EXPORT int32_t OCINlsEnvironmentVariableGet(void* valp, size_t size, uint16_t item,
                                                    uint16_t charset, size_t* rsize) {
  return Guard("OCINlsEnvironmentVariableGet", [&]() -> int32_t {
    if (!valp || (item != kNlsCharsetId && item != kNlsNcharsetId)) return kError;
    // The fallbacks are the same as in CreateEnvironment, so a client that asks here before
    // creating an environment gets the ids the environment will use. With neither variable set,
    // these are US7ASCII and AL16UTF16.
    uint16_t id = item == kNlsCharsetId ? CharsetFromVariable("NLS_LANG", kCharsetUs7Ascii)
                                        : CharsetFromVariable("NLS_NCHAR", kCharsetAl16Utf16);
    // An id of 0 means the variable names an unknown set. There is no error handle in this call to
    // carry a code, so the client gets only kError and its buffer is not written.
    if (id == 0) return kError;
    std::memcpy(valp, &id, sizeof(id));
    if (rsize) *rsize = sizeof(id);
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCINlsNumericInfoGet(void* envhp, void* errhp, int32_t* val, uint16_t item) {
  return Guard("OCINlsNumericInfoGet", [&]() -> int32_t {
    auto* env = Find<EnvHandle>(envhp, kHtypeEnv, "OCINlsNumericInfoGet");
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCINlsNumericInfoGet");
    if (!env || !err) return kInvalidHandle;
    if (!val) return Fail(err, Ora(24328));
    // Widths describe the environment's main character set, not the national one. For AL32UTF8 the
    // maximum is 4 and the fixed width 0; for US7ASCII both are 1.
    CharWidth width = WidthOf(env->charset);
    if (item == kNlsCharsetMaxBytes) {
      *val = width.max;
    } else if (item == kNlsCharsetFixedWidth) {
      *val = width.fixed;
    } else {
      return Fail(err, Ora(1010));
    }
    return kSuccess;
  });
}

STANDIN_EXPORT uint16_t OCINlsCharSetNameToId(void* envhp, const unsigned char* name) {
  // 0 is the only failure signal here, covering a bad environment, a null name and an unknown name
  // alike. Names match in any case, so "al32utf8" gives 873.
  if (!Find<EnvHandle>(envhp, kHtypeEnv, "OCINlsCharSetNameToId") || !name) return 0;
  auto it = CharsetIds().find(Upper(reinterpret_cast<const char*>(name)));
  return it == CharsetIds().end() ? 0 : it->second;
}

// ---------------------------------------------------------------------------------------------
// Test helpers.

STANDIN_EXPORT int standin_live_handles(void) { return LiveHandleCount(); }

// Like the other text helpers, returns the full length as CopyOut does, so a test can size its
// buffer with a first call that passes null.
STANDIN_EXPORT size_t standin_handle_report(char* buf, size_t size) {
  return CopyOut(LiveHandleReport(), buf, size);
}

STANDIN_EXPORT int standin_misuse_count(void) { return MisuseCount(); }

STANDIN_EXPORT int standin_breaks_received(void) { return BreakCount(); }

STANDIN_EXPORT int standin_sleeping_calls(void) { return Connection::SleepingNow(); }

STANDIN_EXPORT size_t standin_cached_statements(char* buf, size_t size) {
  return CopyOut(CachedStatementTexts(), buf, size);
}

STANDIN_EXPORT size_t standin_last_misuse(char* buf, size_t size) {
  return CopyOut(LastMisuse(), buf, size);
}

// Null loads the empty state. The misuse record and orphaned handles are cleared before the text
// is parsed, so that happens even when the call then fails with -1 for bad JSON, while the
// database keeps its contents. Only the in-memory database is reset, not one named by
// ORACLE_STANDIN_STATE.
STANDIN_EXPORT int standin_reset(const char* state_json) {
  return Guard("standin_reset", [&]() -> int32_t {
    ResetMisuse();
    DestroyOrphans();
    State state = EmptyState();
    if (state_json) {
      // The last argument turns off parse exceptions; bad text gives a discarded value instead,
      // which is tested below. The reason starts out as the syntax message and can be replaced by
      // StateFromJson when the text parses but does not describe a state.
      nlohmann::json doc = nlohmann::json::parse(state_json, nullptr, false);
      std::string why = "not valid JSON";
      std::optional<State> parsed;
      if (!doc.is_discarded()) parsed = StateFromJson(doc, &why);
      if (!parsed) {
        std::fprintf(stderr, "oracle-standin: standin_reset: %s\n", why.c_str());
        return -1;
      }
      // A state that leaves out the admin takes the one from EmptyState, so a test can supply only
      // the data it cares about.
      if (!parsed->admin) parsed->admin = state.admin;
      state = std::move(*parsed);
    }
    // Reset returns a value that tests true on failure, hence the order of -1 and 0.
    return Database::Memory()->Reset(std::move(state)) ? -1 : 0;
  });
}

STANDIN_EXPORT size_t standin_state_json(char* buf, size_t size) {
  const char* path = std::getenv("ORACLE_STANDIN_STATE");
  auto db = (path && *path) ? Database::File(path) : Database::Memory();
  State state;
  // Snapshot follows the same convention as Reset, true meaning failure, so the state is turned
  // into JSON only after it was read successfully.
  if (db->Snapshot(&state)) return CopyOut("", buf, size);
  return CopyOut(StateToJson(state).dump(), buf, size);
}
