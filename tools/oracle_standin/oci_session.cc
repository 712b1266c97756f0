// Connection entry points: attach and detach, sessions, transactions, ping, break and the
// server version.
#include <cstring>
#include <string>

#include "tools/oracle_standin/connect_string.h"
#include "tools/oracle_standin/oci_internal.h"
#include "tools/oracle_standin/oci_standin.h"

using namespace oracle_standin;  // NOLINT: the exported functions live in the global namespace

namespace {

// Implements the C calls that attach to a simulated server, log a session in and out, run
// transactions, ping, interrupt and report the version. Each call runs under Guard, turns raw
// pointers into typed handles with Find or FindHandle, and stores a refusal in the error handle.
// State lives in the handles: the server handle holds the connection, and the session handle notes
// the one it was begun on. Calls therefore go attach, session begin, transactions or ping, session
// end, detach.
constexpr char kServerVersion[] =
    "Oracle stand-in (simulated database for tests, not an Oracle product) Release 99.0.0.0.0";
// Packed as the client library packs release numbers: 99 in the top byte.
constexpr uint32_t kServerVersionNumber = 99u << 24;

// OCISessionBegin refuses a mode with a bit outside this set (ORA-24300), so a newly supported
// mode has to be added here too.
constexpr uint32_t kKnownSessionModes = kSessMigrate | kSessSysdba | kSessSysoper |
                                        kSessPrelimAuth | kSessStmtCache | kSessSysasm |
                                        kSessSysbkp | kSessSysdgd | kSessSyskmt | kSessSysrac;

// The connection behind a service context or server handle, for OCIBreak and the versions.
ServerHandle* ServerOf(void* hndlp, uint32_t type, const char* call) {
  if (type == kHtypeSvcCtx) {
    auto* svc = Find<SvcCtxHandle>(hndlp, kHtypeSvcCtx, call);
    if (!svc) return nullptr;
    // The context's server pointer is looked up again, since the server handle can be freed on its
    // own while the context still points to it. A context without a server gives null and no note
    // from here.
    return svc->server ? Find<ServerHandle>(svc->server, kHtypeServer, call) : nullptr;
  }
  if (type == kHtypeServer) return Find<ServerHandle>(hndlp, kHtypeServer, call);
  // Reached by a valid handle of the wrong kind, an error handle for example, which the caller's
  // own lookup let through.
  RecordMisuse(std::string(call) + ": handle type must be a service context or a server");
  return nullptr;
}

// The server's version text into `bufp` and its packed number into `versionp`; with
// `number_only` the text is not asked for and `bufp` may be absent.
int32_t ServerVersion(const char* call, void* hndlp, void* errhp, unsigned char* bufp,
                      uint32_t bufsz, uint8_t hndltype, uint32_t* versionp, bool number_only) {
  auto* err = Find<ErrorHandle>(errhp, kHtypeError, call);
  // Without an error handle there is nowhere to store an Oracle error, so only the return code can
  // tell.
  if (!err) return kInvalidHandle;
  // Must come before the casts below, which treat whatever is not a server as a service context.
  if (hndltype != kHtypeSvcCtx && hndltype != kHtypeServer) {
    RecordMisuse(std::string(call) + ": hndltype must be OCI_HTYPE_SVCCTX or OCI_HTYPE_SERVER");
    return kInvalidHandle;
  }
  Handle* h = FindHandle(hndlp, hndltype, call);
  if (!h) return kInvalidHandle;
  ServerHandle* server = hndltype == kHtypeServer ? static_cast<ServerHandle*>(h)
                                                  : static_cast<SvcCtxHandle*>(h)->server;
  // The text needs room for at least its ending zero; with bufsz 0 the bufsz - 1 below would wrap
  // round to 4294967295.
  if (number_only ? !versionp : (!bufp || bufsz == 0)) return Fail(err, Ora(1010));
  std::shared_ptr<Connection> conn;
  if (server && FindHandle(server, kHtypeServer, call)) conn = server->connection();
  if (!conn) return Fail(err, Ora(3114));
  if (auto e = conn->CheckUsable(false)) return Fail(err, *e);
  // A version request notices a failing server just as OCIPing does: this call gives ORA-03113,
  // and the connection is lost for those that follow.
  if (conn->db().PingFails()) {
    conn->Lose();
    return Fail(err, Ora(3113));
  }
  if (!number_only) {
    // A short buffer gets a cut text and no error: with bufsz 7, six bytes ("Oracle") are copied
    // and the zero goes to bufp[6].
    size_t n = std::min<size_t>(std::strlen(kServerVersion), bufsz - 1);
    std::memcpy(bufp, kServerVersion, n);
    bufp[n] = 0;
  }
  // OCIServerVersion passes null here, and a caller that asks for the text may leave the number
  // out.
  if (versionp) *versionp = kServerVersionNumber;
  return kSuccess;
}

}  // namespace

STANDIN_EXPORT int32_t OCIServerAttach(void* srvhp, void* errhp, const unsigned char* dblink,
                                       int32_t dblink_len, uint32_t mode) {
  return Guard("OCIServerAttach", [&]() -> int32_t {
    auto* server = Find<ServerHandle>(srvhp, kHtypeServer, "OCIServerAttach");
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCIServerAttach");
    if (!server || !err) return kInvalidHandle;
    if (mode != 0) return Fail(err, Ora(24300));
    // A second attach would replace a connection that was never ended, so the caller has to detach
    // first.
    if (server->connection()) return Fail(err, Ora(24309));
    // The length is checked before the cast to size_t, where -1 would become a huge count. A null
    // dblink with length 0 passes and gives an empty text.
    if (dblink_len < 0 || (!dblink && dblink_len > 0)) return Fail(err, Ora(12154));
    std::string text =
        dblink ? std::string(reinterpret_cast<const char*>(dblink), static_cast<size_t>(dblink_len))
               : std::string();
    ConnectTarget target;
    if (auto e = ParseConnectString(text, &target)) return Fail(err, *e);
    EnvHandle* env = server->env;
    if (auto e = env->db->Attach(target.service, target.alias)) return Fail(err, *e);
    auto conn = std::make_shared<Connection>(env->db, target.service);
    // The connection is stored only after the round trip succeeds, so a failed attach leaves the
    // server handle free for another try.
    if (auto e = conn->RoundTrip()) return Fail(err, *e);
    server->set_connection(std::move(conn));
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCIServerDetach(void* srvhp, void* errhp, uint32_t mode) {
  return Guard("OCIServerDetach", [&]() -> int32_t {
    auto* server = Find<ServerHandle>(srvhp, kHtypeServer, "OCIServerDetach");
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCIServerDetach");
    if (!server || !err) return kInvalidHandle;
    if (mode != 0) return Fail(err, Ora(24300));
    // This copy keeps the connection object alive to the end of the call, after the handle has
    // dropped its own reference.
    std::shared_ptr<Connection> conn = server->connection();
    if (!conn) return Fail(err, Ora(24324));
    conn->HangIfDetachHangs();
    // A session still open is ended by the server, which rolls its transaction back.
    conn->End(false);
    // From here on a second detach gets ORA-24324, and a new attach is accepted.
    server->set_connection(nullptr);
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCISessionBegin(void* svchp, void* errhp, void* usrhp, uint32_t credt,
                                       uint32_t mode) {
  return Guard("OCISessionBegin", [&]() -> int32_t {
    auto* svc = Find<SvcCtxHandle>(svchp, kHtypeSvcCtx, "OCISessionBegin");
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCISessionBegin");
    auto* session = Find<SessionHandle>(usrhp, kHtypeSession, "OCISessionBegin");
    if (!svc || !err || !session) return kInvalidHandle;
    if (credt != kCredRdbms && credt != kCredExt) return Fail(err, Ora(24300));
    if (mode & ~kKnownSessionModes) return Fail(err, Ora(24300));
    ServerHandle* server = svc->server;
    std::shared_ptr<Connection> conn;
    if (server && FindHandle(server, kHtypeServer, "OCISessionBegin")) {
      conn = server->connection();
    }
    // Never attached (ORA-24327) and attached but since lost (ORA-03114) are told apart.
    if (!conn) return Fail(err, Ora(24327));
    if (conn->dead()) return Fail(err, Ora(3114));
    // One session per server connection: a second one is refused as the first is still open.
    if (session->BegunOn(conn.get()) || conn->logged_in()) return Fail(err, Ora(24313));
    // The service context's time-out covers logging in as well. When it fails, Begin has not run
    // and nobody is logged in.
    if (auto e = conn->Call(svc->call_timeout)) return Fail(err, *e);
    if (auto e = conn->Begin(session->username, session->password, credt == kCredExt, mode)) {
      return Fail(err, *e);
    }
    // Recorded only after a successful login; later calls compare it, through BegunOn, with the
    // server's current connection.
    session->conn = conn;
    // Each login sets this anew, so one without the bit turns the cache off on a context that had
    // it on.
    svc->stmt_cache_enabled = (mode & kSessStmtCache) != 0;
    // A size of 0 counts as not chosen and becomes 20; a size of 5 set before the login stays 5.
    if (svc->stmt_cache_enabled && svc->stmt_cache_size == 0) svc->stmt_cache_size = 20;
    // A password in its grace period logs in, with a warning.
    if (conn->actor().password_in_grace) return Warn(err, Ora(28002, "7"));
    Clear(err);
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCISessionEnd(void* svchp, void* errhp, void* usrhp, uint32_t mode) {
  return Guard("OCISessionEnd", [&]() -> int32_t {
    auto* svc = Find<SvcCtxHandle>(svchp, kHtypeSvcCtx, "OCISessionEnd");
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCISessionEnd");
    if (!svc || !err) return kInvalidHandle;
    SessionHandle* session = svc->session;
    // A null usrhp means the session set on the service context, which may itself be absent; that
    // case falls through to ORA-01012 below.
    if (usrhp) {
      session = Find<SessionHandle>(usrhp, kHtypeSession, "OCISessionEnd");
      if (!session) return kInvalidHandle;
    } else if (session && !FindHandle(session, kHtypeSession, "OCISessionEnd")) {
      return kInvalidHandle;
    }
    if (mode != 0) return Fail(err, Ora(24300));
    ServerHandle* server = svc->server;
    std::shared_ptr<Connection> conn;
    if (server && FindHandle(server, kHtypeServer, "OCISessionEnd")) conn = server->connection();
    if (conn) conn->HangIfDetachHangs();
    if (!conn || conn->dead()) return Fail(err, Ora(3114));
    // Also refuses a session begun on an earlier connection of the same server handle.
    if (!session || !session->BegunOn(conn.get())) return Fail(err, Ora(1012));
    // Ending a session commits its transaction (the client library's documented behaviour),
    // and its statement cache goes with it.
    conn->End(true);
    ClearStatementCache(svc);
    // With the link gone BegunOn no longer matches, so ending twice is refused and the handle can
    // begin again.
    session->conn.reset();
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCITransStart(void* svchp, void* errhp, uint32_t timeout, uint32_t flags) {
  return Guard("OCITransStart", [&]() -> int32_t {
    auto* svc = Find<SvcCtxHandle>(svchp, kHtypeSvcCtx, "OCITransStart");
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCITransStart");
    if (!svc || !err) return kInvalidHandle;
    if (!(flags & kTransNew)) return Fail(err, Ora(24752));
    std::shared_ptr<Connection> conn;
    if (auto e = ConnectionOf(svc, true, &conn)) return Fail(err, *e);
    // Undo entries are changes not yet committed, and a new transaction must not start on top of
    // them.
    if (!conn->Undo().empty()) return Fail(err, Ora(1453));
    conn->Start((flags & kTransReadonly) != 0);
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCITransCommit(void* svchp, void* errhp, uint32_t flags) {
  return Guard("OCITransCommit", [&]() -> int32_t {
    auto* svc = Find<SvcCtxHandle>(svchp, kHtypeSvcCtx, "OCITransCommit");
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCITransCommit");
    if (!svc || !err) return kInvalidHandle;
    // Tested ahead of the general flag check so that two-phase commit gets its own error number.
    if (flags & kTransTwoPhase) return Fail(err, Ora(24756));
    if (flags & ~kCommitWriteFlags) return Fail(err, Ora(24300));
    std::shared_ptr<Connection> conn;
    if (auto e = ConnectionOf(svc, true, &conn)) return Fail(err, *e);
    // A time-out here returns before Commit, so the changes stay pending and the caller may commit
    // again.
    if (auto e = conn->Call(svc->call_timeout)) return Fail(err, *e);
    conn->Commit();
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCITransRollback(void* svchp, void* errhp, uint32_t flags) {
  return Guard("OCITransRollback", [&]() -> int32_t {
    auto* svc = Find<SvcCtxHandle>(svchp, kHtypeSvcCtx, "OCITransRollback");
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCITransRollback");
    if (!svc || !err) return kInvalidHandle;
    if (flags != 0) return Fail(err, Ora(24300));
    std::shared_ptr<Connection> conn;
    if (auto e = ConnectionOf(svc, true, &conn)) return Fail(err, *e);
    // As with commit, a failed round trip leaves the transaction as it was.
    if (auto e = conn->Call(svc->call_timeout)) return Fail(err, *e);
    conn->Rollback();
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCIPing(void* svchp, void* errhp, uint32_t mode) {
  return Guard("OCIPing", [&]() -> int32_t {
    auto* svc = Find<SvcCtxHandle>(svchp, kHtypeSvcCtx, "OCIPing");
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCIPing");
    if (!svc || !err) return kInvalidHandle;
    if (mode != 0) return Fail(err, Ora(24300));
    std::shared_ptr<Connection> conn;
    if (auto e = ConnectionOf(svc, true, &conn)) return Fail(err, *e);
    if (auto e = conn->Call(svc->call_timeout)) return Fail(err, *e);
    if (conn->db().PingFails()) {
      // The connection is marked lost before the error returns, so later calls see ORA-03114
      // instead of reaching the server.
      conn->Lose();
      return Fail(err, Ora(3113));
    }
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCIBreak(void* hndlp, void* errhp) {
  return Guard("OCIBreak", [&]() -> int32_t {
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCIBreak");
    // Type 0 accepts any live handle; its real type is then read from it, and ServerOf narrows
    // that to a service context or a server.
    Handle* h = FindHandle(hndlp, 0, "OCIBreak");
    if (!err || !h) return kInvalidHandle;
    ServerHandle* server = ServerOf(hndlp, h->type, "OCIBreak");
    if (!server) return kInvalidHandle;
    // A copy: the owning thread may detach while this one breaks.
    std::shared_ptr<Connection> conn = server->connection();
    // Having no connection is not an error: the break is still counted and reported as a success.
    if (conn) conn->Break();
    CountBreak();
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCIReset(void* hndlp, void* errhp) {
  return Guard("OCIReset", [&]() -> int32_t {
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCIReset");
    Handle* h = FindHandle(hndlp, 0, "OCIReset");
    if (!err || !h) return kInvalidHandle;
    // Every call here is blocking; a reset belongs to non-blocking calls and changes nothing.
    return ServerOf(hndlp, h->type, "OCIReset") ? kSuccess : kInvalidHandle;
  });
}

STANDIN_EXPORT int32_t OCIServerVersion(void* hndlp, void* errhp, unsigned char* bufp,
                                        uint32_t bufsz, uint8_t hndltype) {
  return Guard("OCIServerVersion", [&] {
    // The null versionp asks for the text alone.
    return ServerVersion("OCIServerVersion", hndlp, errhp, bufp, bufsz, hndltype, nullptr, false);
  });
}

STANDIN_EXPORT int32_t OCIServerRelease(void* hndlp, void* errhp, unsigned char* bufp,
                                        uint32_t bufsz, uint8_t hndltype, uint32_t* versionp) {
  return Guard("OCIServerRelease", [&] {
    return ServerVersion("OCIServerRelease", hndlp, errhp, bufp, bufsz, hndltype, versionp, false);
  });
}

STANDIN_EXPORT int32_t OCIServerRelease2(void* hndlp, void* errhp, unsigned char* bufp,
                                         uint32_t bufsz, uint8_t hndltype, uint32_t* versionp,
                                         uint32_t mode) {
  return Guard("OCIServerRelease2", [&]() -> int32_t {
    // ServerVersion takes only a flag, so other modes must be refused here, and the error handle
    // looked up for that.
    if (mode != 0 && mode != kServerReleaseNumberOnly) {
      auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCIServerRelease2");
      return err ? Fail(err, Ora(24300)) : kInvalidHandle;
    }
    return ServerVersion("OCIServerRelease2", hndlp, errhp, bufp, bufsz, hndltype, versionp,
                         mode == kServerReleaseNumberOnly);
  });
}
