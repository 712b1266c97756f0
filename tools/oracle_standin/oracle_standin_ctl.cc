// oracle-standin-ctl: a small command-line companion of the stand-in for demos and debugging.
//
//   oracle-standin-ctl show                        accounts and sessions of the state
//   oracle-standin-ctl login USER PASSWORD [DSN]   open a session and keep it until killed
//   oracle-standin-ctl check USER PASSWORD [DSN]   try a login; exit 0 when it works
//   oracle-standin-ctl exec USER PASSWORD SQL      run one statement and print its rows
//   oracle-standin-ctl serve --port N [--tcps-port M --cert FILE --key FILE]
//                                                  serve Oracle Net (net/serve_command.h)
//
// It uses the stand-in through its C interface, so ORACLE_STANDIN_ENABLE=1 must be set, and
// ORACLE_STANDIN_STATE names the shared state file (without it, the database lives and dies
// with this process).
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/oracle_standin/net/serve_command.h"
#include "tools/oracle_standin/oci_constants.h"
#include "tools/oracle_standin/oci_standin.h"
#include "tools/oracle_standin/standin_client.h"

namespace oracle_standin {
namespace {

volatile std::sig_atomic_t stop_requested = 0;
void OnSignal(int) { stop_requested = 1; }

// The last failure of `c`, without the line feed.
std::string ErrorOf(StandinClient& c) {
  std::string text = c.ErrorText();
  if (text.empty()) return "the stand-in refused to start (is ORACLE_STANDIN_ENABLE=1 set?)";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool IsQuery(const std::string& sql) {
  size_t b = sql.find_first_not_of(" \t\r\n(");
  std::string word;
  for (size_t i = b; i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])); ++i) {
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i])));
  }
  return word == "SELECT" || word == "WITH";
}

// Runs `sql`, committing a change; a query's rows are printed tab-separated, NULL as empty.
bool Exec(StandinClient& c, const std::string& sql) {
  if (!IsQuery(sql)) {
    if (c.Exec(sql, {}, kExecCommitOnSuccess) != kSuccess) {
      std::fprintf(stderr, "%s\n", ErrorOf(c).c_str());
      return false;
    }
    std::printf("done (%u rows)\n", c.last_row_count);
    return true;
  }
  Rows rows;
  if (c.Query(sql, {}, &rows) != kSuccess) {
    std::fprintf(stderr, "%s\n", ErrorOf(c).c_str());
    return false;
  }
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      std::printf("%s%s", i ? "\t" : "", row[i] ? row[i]->c_str() : "");
    }
    std::printf("\n");
  }
  return true;
}

nlohmann::json State() {
  std::vector<char> buf(1 << 20);
  size_t n = standin_state_json(buf.data(), buf.size());
  if (n >= buf.size()) {
    buf.resize(n + 1);
    standin_state_json(buf.data(), buf.size());
  }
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
  StandinClient c;
  if (c.Connect(user, password, dsn) != kSuccess) {
    std::fprintf(stderr, "login failed: %s\n", ErrorOf(c).c_str());
    return 1;
  }
  nlohmann::json state = State();
  for (const auto& s : state["sessions"]) {
    if (s.value("pid", 0) == static_cast<int64_t>(getpid())) {
      std::printf("session %lld,%lld of %s open; waiting until it is killed\n",
                  static_cast<long long>(s.value("sid", 0)),
                  static_cast<long long>(s.value("serial#", 0)), s.value("username", "").c_str());
    }
  }
  std::fflush(stdout);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  while (!stop_requested) {
    if (OCIPing(c.svc, c.err, 0) != kSuccess) {
      std::printf("session ended: %s\n", ErrorOf(c).c_str());
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::printf("logging off\n");
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: oracle-standin-ctl show\n"
               "       oracle-standin-ctl login USER PASSWORD [DSN]\n"
               "       oracle-standin-ctl check USER PASSWORD [DSN]\n"
               "       oracle-standin-ctl exec USER PASSWORD SQL\n"
               "       oracle-standin-ctl serve --port N [--tcps-port M --cert FILE --key FILE]\n");
  return 2;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string& cmd = args[0];
  if (cmd == "serve") return net::ServeCommand({args.begin() + 1, args.end()});
  if (cmd == "show" && args.size() == 1) return Show();
  if ((cmd == "login" || cmd == "check") && (args.size() == 3 || args.size() == 4)) {
    std::string dsn = args.size() == 4 ? args[3] : "";
    if (cmd == "login") return Login(args[1], args[2], dsn);
    StandinClient c;
    if (c.Connect(args[1], args[2], dsn) != kSuccess) {
      std::printf("%s\n", ErrorOf(c).c_str());
      return 1;
    }
    std::printf("ok\n");
    return 0;
  }
  if (cmd == "exec" && args.size() == 4) {
    StandinClient c;
    if (c.Connect(args[1], args[2], "") != kSuccess) {
      std::fprintf(stderr, "login failed: %s\n", ErrorOf(c).c_str());
      return 1;
    }
    return Exec(c, args[3]) ? 0 : 1;
  }
  return Usage();
}

}  // namespace
}  // namespace oracle_standin

int main(int argc, char** argv) { return oracle_standin::Main(argc, argv); }
