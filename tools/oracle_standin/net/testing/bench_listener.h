// The database the benchmarks of the network path log in to, served by a listener of the
// stand-in in this process: the administrator SYSTEM ("manager") and two accounts with one
// verifier each, V11 ("pw 11", the 11g verifier) and V12 ("pw 12", the 12c verifier), both
// granted CONNECT. Accounts created later get both verifiers; nothing sleeps. The listener is
// as thread-safe as Listener.
#ifndef TOOLS_ORACLE_STANDIN_NET_TESTING_BENCH_LISTENER_H_
#define TOOLS_ORACLE_STANDIN_NET_TESTING_BENCH_LISTENER_H_

#include <memory>

#include "base/result.h"
#include "tools/oracle_standin/net/listener.h"

namespace oracle_standin::net::testing {

// Starts the listener over a fresh database; the error if either cannot be set up.
base::Result<std::unique_ptr<Listener>> StartBenchListener(const Listener::Options& options = {});

}  // namespace oracle_standin::net::testing

#endif  // TOOLS_ORACLE_STANDIN_NET_TESTING_BENCH_LISTENER_H_
