/*
 * Checks the arguments and the environment, blocks the stop signals, then starts the listener and
 * sleeps until a signal arrives. The order matters: the listener's threads inherit the signal
 * mask, and the default verifier types are set before the database is opened. Stopping runs on a
 * helper thread so that the main thread can give up after kStopTimeout.
 */
#include "tools/oracle_standin/net/serve_command.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/env.h"
#include "base/notification.h"
#include "base/strconv.h"
#include "tools/oracle_standin/net/listener.h"
#include "tools/oracle_standin/net_verifiers.h"

namespace oracle_standin::net {
namespace {

constexpr std::chrono::seconds kStopTimeout(10);

int Usage() {
  std::fprintf(stderr,
               "usage: oracle-standin-ctl serve --port N [--tcps-port M --cert FILE --key FILE]\n"
               "  N, M: ports on 127.0.0.1 (0: the system picks)\n");
  return 2;
}

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  *out = text.str();
  return true;
}

// Accepts 0 to 65535 and leaves `out` untouched on failure.
bool Port(const std::string& text, int* out) {
  auto v = base::ParseDecimal(text);
  if (!v || *v < 0 || *v > 65535) return false;
  *out = static_cast<int>(*v);
  return true;
}

}  // namespace

int ServeCommand(const std::vector<std::string>& args) {
  Listener::Options options;
  std::string cert_file, key_file;
  bool have_port = false;
  // Arguments are read in pairs, so a flag without a value gives the usage text. A repeated flag
  // takes its last value.
  for (size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return Usage();
    const std::string& flag = args[i];
    const std::string& value = args[i + 1];
    if (flag == "--port") {
      if (!Port(value, &options.port)) return Usage();
      have_port = true;
    } else if (flag == "--tcps-port") {
      if (!Port(value, &options.tls_port)) return Usage();
    } else if (flag == "--cert") {
      cert_file = value;
    } else if (flag == "--key") {
      key_file = value;
    } else {
      return Usage();
    }
  }
  // The TLS port and both PEM files come together or not at all: `--port 0 --tcps-port 0` without
  // the files compares true with false and is refused.
  if (!have_port || (options.tls_port >= 0) != (!cert_file.empty() && !key_file.empty())) {
    return Usage();
  }
  if (base::GetEnv("ORACLE_STANDIN_ENABLE") != "1") {
    std::fprintf(stderr,
                 "oracle-standin: refusing to serve: ORACLE_STANDIN_ENABLE=1 is not set "
                 "(this is a test stand-in, not an Oracle database)\n");
    return 1;
  }
  if (options.tls_port >= 0 &&
      (!ReadFile(cert_file, &options.cert_pem) || !ReadFile(key_file, &options.key_pem))) {
    std::fprintf(stderr, "oracle-standin: cannot read %s or %s\n", cert_file.c_str(),
                 key_file.c_str());
    return 1;
  }
  // Signals are taken by sigwait below; no thread may receive them first.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // New threads inherit this mask, so it must be set before Listener::Start.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Accounts this process creates (or reads with a clear password) get network verifiers.
  SetDefaultVerifierTypes(kVerifierType11g | kVerifierType12c);
  const std::string state = base::GetEnv("ORACLE_STANDIN_STATE");
  std::shared_ptr<Database> db = state.empty() ? Database::Memory() : Database::File(state);
  auto listener = Listener::Start(db, options);
  if (!listener.ok()) {
    std::fprintf(stderr, "oracle-standin: %s\n", listener.error().text().c_str());
    return 1;
  }
  // Prints the port actually bound, which differs from the option when that was 0.
  std::printf("listening on 127.0.0.1:%d\n", (*listener)->port());
  if (options.tls_port >= 0)
    std::printf("listening on 127.0.0.1:%d (tcps)\n", (*listener)->tls_port());
  // A piped stdout is block-buffered; without the flush a parent waiting for these lines would not
  // see them.
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&signals, &signal_number);
  // A call can hang on purpose (the "black_hole" fault) until its fault is cleared; stopping
  // waits for it only so long, then the process ends without it.
  base::Notification stopped;
  std::thread stopper([&] {
    (*listener)->Stop();
    stopped.Notify();
  });
  if (!stopped.WaitForNotificationWithTimeout(kStopTimeout)) {
    std::fprintf(stderr, "oracle-standin: a connection did not end in time; exiting without it\n");
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit runs no destructors, so neither the listener nor the still joinable `stopper` is torn
    // down here; destroying a joinable thread would terminate the process. It flushes no streams
    // either, hence the two calls above.
    _exit(0);
  }
  stopper.join();
  return 0;
}

}  // namespace oracle_standin::net
