// oracle-standin-ctl: a small command-line companion of the stand-in for demos and debugging.
//
//   oracle-standin-ctl show                        accounts and sessions of the state
//   oracle-standin-ctl login USER PASSWORD [DSN]   open a session and keep it until killed
//   oracle-standin-ctl check USER PASSWORD [DSN]   try a login; exit 0 when it works
//   oracle-standin-ctl exec USER PASSWORD SQL      run one statement and print its rows
//
// It uses the stand-in through its C interface, so ORACLE_STANDIN_ENABLE=1 must be set, and
// ORACLE_STANDIN_STATE names the shared state file (without it, the database lives and dies
// with this process).
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "oci_constants.h"
#include "oci_standin.h"

namespace standin {
namespace {

// The handler does no more than set this flag, as little else is allowed in a signal handler; the
// loop in Login polls it.
volatile std::sig_atomic_t stop_requested = 0;
void OnSignal(int) { stop_requested = 1; }

// One connection with the handles it owns. Login fills them in step by step and may stop halfway;
// the destructor then undoes just the steps that were reached, going by the non-null handles and
// the two flags.
struct Client {
  void* env = nullptr;
  void* err = nullptr;
  void* srv = nullptr;
  void* svc = nullptr;
  void* ses = nullptr;
  bool attached = false;
  bool logged_in = false;

  // Reads the first error record from the error handle, or from the environment while there is no
  // error handle yet. With neither handle, or no record to read, it returns a fixed hint. Call it
  // before another call uses the same error handle.
  std::string Error() {
    unsigned char buf[3072] = {0};
    int32_t code = 0;
    void* h = err ? err : env;
    uint32_t type = err ? kHtypeError : kHtypeEnv;
    if (!h || OCIErrorGet(h, 1, nullptr, &code, buf, sizeof(buf), type) != kSuccess) {
      return "the stand-in refused to start (is ORACLE_STANDIN_ENABLE=1 set?)";
    }
    std::string text = reinterpret_cast<char*>(buf);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // The order matters: the environment comes first because the other handles are allocated from
  // it, the server is attached before the service context refers to it, and user name and password
  // are set before the session begins. On false, Error() has the reason.
  bool Login(const std::string& user, const std::string& password, const std::string& dsn) {
    if (OCIEnvNlsCreate(&env, kModeThreaded, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                        kCharsetAl32Utf8, kCharsetAl32Utf8) != kSuccess) {
      return false;
    }
    OCIHandleAlloc(env, &err, kHtypeError, 0, nullptr);
    OCIHandleAlloc(env, &srv, kHtypeServer, 0, nullptr);
    if (OCIServerAttach(srv, err, reinterpret_cast<const unsigned char*>(dsn.data()),
                        static_cast<int32_t>(dsn.size()), 0) != kSuccess) {
      return false;
    }
    // Set only after a successful attach, so that the destructor does not detach a server that was
    // never attached.
    attached = true;
    OCIHandleAlloc(env, &svc, kHtypeSvcCtx, 0, nullptr);
    OCIAttrSet(svc, kHtypeSvcCtx, srv, 0, kAttrServer, err);
    OCIHandleAlloc(env, &ses, kHtypeSession, 0, nullptr);
    OCIAttrSet(ses, kHtypeSession, const_cast<char*>(user.data()),
               static_cast<uint32_t>(user.size()), kAttrUsername, err);
    OCIAttrSet(ses, kHtypeSession, const_cast<char*>(password.data()),
               static_cast<uint32_t>(password.size()), kAttrPassword, err);
    // The service context now carries both server and session, which is why later calls such as
    // OCIStmtExecute and OCIPing need only `svc`.
    OCIAttrSet(svc, kHtypeSvcCtx, ses, 0, kAttrSession, err);
    logged_in = OCISessionBegin(svc, err, ses, kCredRdbms, 0) == kSuccess;
    return logged_in;
  }

  // Runs `sql`; a query's rows are printed tab-separated, NULL as an empty cell.
  bool Exec(const std::string& sql) {
    void* stmt = nullptr;
    if (OCIStmtPrepare2(svc, &stmt, err, reinterpret_cast<const unsigned char*>(sql.data()),
                        static_cast<uint32_t>(sql.size()), nullptr, 0, kNtvSyntax,
                        0) != kSuccess) {
      return false;
    }
    uint16_t type = 0;
    OCIAttrGet(stmt, kHtypeStmt, &type, nullptr, kAttrStmtType, err);
    bool query = type == kStmtSelect;
    // A query executes with 0 iterations, which fetches nothing yet, so that the output columns
    // can be defined first. Other statements run once and commit on success.
    bool ok = OCIStmtExecute(svc, stmt, err, query ? 0 : 1, 0, nullptr, nullptr,
                             query ? 0 : 0x20 /* commit on success */) == kSuccess;
    if (ok && query) {
      uint32_t columns = 0;
      OCIAttrGet(stmt, kHtypeStmt, &columns, nullptr, kAttrParamCount, err);
      // Each fetch writes into these buffers through the addresses given to OCIDefineByPos, so the
      // vectors get their full size here and must not be resized before the last fetch.
      std::vector<std::vector<char>> bufs(columns, std::vector<char>(4000));
      std::vector<int16_t> ind(columns);
      std::vector<uint16_t> len(columns);
      for (uint32_t c = 0; c < columns; ++c) {
        void* d = nullptr;
        // Column positions start at 1, hence c + 1.
        OCIDefineByPos(stmt, &d, err, c + 1, bufs[c].data(), 4000, kSqltChr, &ind[c], &len[c],
                       nullptr, 0);
      }
      int32_t rc;
      // Fetches one row per call, overwriting the previous one, so a row is printed before the
      // next fetch.
      while ((rc = OCIStmtFetch2(stmt, err, 1, kFetchNext, 0, 0)) == kSuccess) {
        for (uint32_t c = 0; c < columns; ++c) {
          // An indicator of -1 means NULL and prints zero characters; otherwise the length comes
          // from `len`, so the buffer needs no terminator. A row of a, NULL, b prints as "a\t\tb".
          std::printf("%s%.*s", c ? "\t" : "", ind[c] == -1 ? 0 : len[c], bufs[c].data());
        }
        std::printf("\n");
      }
      // Running out of rows is the normal end. With another result the statement counts as failed,
      // though rows already printed stay printed.
      ok = rc == kNoData;
    } else if (ok) {
      uint32_t count = 0;
      OCIAttrGet(stmt, kHtypeStmt, &count, nullptr, kAttrRowCount, err);
      std::printf("done (%u rows)\n", count);
    }
    // Taken before the release, which uses the same error handle and could replace the record.
    std::string error = ok ? "" : Error();
    OCIStmtRelease(stmt, err, nullptr, 0, 0);
    if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
    return ok;
  }

  // Undoes Login from the inside out: the session ends while its server is still attached, and the
  // environment goes last because the other handles came from it.
  ~Client() {
    if (logged_in) OCISessionEnd(svc, err, ses, 0);
    if (attached) OCIServerDetach(srv, err, 0);
    if (ses) OCIHandleFree(ses, kHtypeSession);
    if (svc) OCIHandleFree(svc, kHtypeSvcCtx);
    if (srv) OCIHandleFree(srv, kHtypeServer);
    if (err) OCIHandleFree(err, kHtypeError);
    if (env) OCIHandleFree(env, kHtypeEnv);
  }
};

nlohmann::json State() {
  std::vector<char> buf(1 << 20);
  size_t n = standin_state_json(buf.data(), buf.size());
  // A result that fills the buffer or more means the text did not fit, so it is fetched again with
  // room for a terminator: n = 1048576 leads to 1048577 bytes.
  if (n >= buf.size()) {
    buf.resize(n + 1);
    standin_state_json(buf.data(), buf.size());
  }
  // With exceptions off, bad JSON yields a discarded value, which Show tests for.
  return nlohmann::json::parse(buf.data(), nullptr, false);
}

int Show() {
  nlohmann::json state = State();
  if (state.is_discarded() || !state.is_object()) {
    std::fprintf(stderr, "cannot read the state\n");
    return 1;
  }
  std::printf("accounts:\n");
  if (state.contains("admin")) {
    std::printf("  %s (administrator)\n", state["admin"].value("username", "").c_str());
  }
  // `state` is not const, so a missing key is added as null, and looping over null does nothing.
  for (const auto& a : state["accounts"]) {
    std::string grants;
    for (const auto& g : a["grants"]) grants += (grants.empty() ? "" : ", ") + g.get<std::string>();
    std::printf("  %s%s  grants: %s\n", a.value("username", "").c_str(),
                a.value("locked", false) ? " (locked)" : "", grants.c_str());
  }
  std::printf("sessions:\n");
  for (const auto& s : state["sessions"]) {
    std::printf("  inst %lld  sid %lld  serial# %lld  %s\n",
                static_cast<long long>(s.value("inst_id", 0)),
                static_cast<long long>(s.value("sid", 0)),
                static_cast<long long>(s.value("serial#", 0)), s.value("username", "").c_str());
  }
  return 0;
}

int Login(const std::string& user, const std::string& password, const std::string& dsn) {
  Client c;
  if (!c.Login(user, password, dsn)) {
    std::fprintf(stderr, "login failed: %s\n", c.Error().c_str());
    return 1;
  }
  nlohmann::json state = State();
  for (const auto& s : state["sessions"]) {
    // A shared state file can list sessions of other processes too; the pid picks out this one's.
    if (s.value("pid", 0) == static_cast<int64_t>(getpid())) {
      std::printf("session %lld,%lld of %s open; waiting until it is killed\n",
                  static_cast<long long>(s.value("sid", 0)),
                  static_cast<long long>(s.value("serial#", 0)),
                  s.value("username", "").c_str());
    }
  }
  // Standard output is buffered when it goes to a pipe; without the flush, a script waiting for
  // this line would not see it while the loop runs.
  std::fflush(stdout);
  // Installed only after the login, so until here these signals end the process in the default
  // way.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  while (!stop_requested) {
    // The ping is how a killed session is noticed. Checks are 200 ms apart, and a stop request is
    // seen at the next one.
    if (OCIPing(c.svc, c.err, 0) != kSuccess) {
      std::printf("session ended: %s\n", c.Error().c_str());
      // Keeps the destructor from ending a session that is already gone. The exit status is 0
      // because being killed is what this command waits for.
      c.logged_in = false;
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The actual logoff happens on return, in the destructor of `c`.
  std::printf("logging off\n");
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: oracle-standin-ctl show\n"
               "       oracle-standin-ctl login USER PASSWORD [DSN]\n"
               "       oracle-standin-ctl check USER PASSWORD [DSN]\n"
               "       oracle-standin-ctl exec USER PASSWORD SQL\n");
  // Status 2 tells wrong usage apart from a failed operation, which gives 1.
  return 2;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string& cmd = args[0];
  if (cmd == "show" && args.size() == 1) return Show();
  // The count includes the command itself: 3 without a DSN, 4 with one.
  if ((cmd == "login" || cmd == "check") && (args.size() == 3 || args.size() == 4)) {
    std::string dsn = args.size() == 4 ? args[3] : "";
    if (cmd == "login") return Login(args[1], args[2], dsn);
    Client c;
    if (!c.Login(args[1], args[2], dsn)) {
      // For `check` the reason is the result asked for, so it goes to standard output, where "ok"
      // would go.
      std::printf("%s\n", c.Error().c_str());
      return 1;
    }
    std::printf("ok\n");
    return 0;
  }
  // The SQL must arrive as a single argument, so it has to be quoted in a shell.
  if (cmd == "exec" && args.size() == 4) {
    Client c;
    if (!c.Login(args[1], args[2], "")) {
      std::fprintf(stderr, "login failed: %s\n", c.Error().c_str());
      return 1;
    }
    return c.Exec(args[3]) ? 0 : 1;
  }
  return Usage();
}

}  // namespace
}  // namespace standin

int main(int argc, char** argv) { return standin::Main(argc, argv); }
