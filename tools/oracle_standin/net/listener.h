// The stand-in's Oracle Net listener: accepts connections on 127.0.0.1 (plain TCP, and TLS
// on a second port when given a key pair), and serves each on a session thread of its own
// against the simulated database. Start and Stop may be called from any thread; mu_ guards
// the list of sessions.
#ifndef TOOLS_ORACLE_STANDIN_NET_LISTENER_H_
#define TOOLS_ORACLE_STANDIN_NET_LISTENER_H_

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "tls/bridge.h"
#include "tools/oracle_standin/database.h"
#include "tools/oracle_standin/net/session.h"

namespace oracle_standin::net {

class Listener {
 public:
  struct Options {
    int port = 0;          // 0: the system picks
    int tls_port = -1;     // negative: no TLS listener; 0: the system picks
    std::string cert_pem;  // the TLS listener's certificate (chain) and key
    std::string key_pem;
    // Sees everything every client sends, decoded (tests only; null: none). Called on the
    // sessions' threads, so it must be thread-safe.
    RequestTrace trace;
  };

  static base::Result<std::unique_ptr<Listener>> Start(std::shared_ptr<Database> db,
                                                       const Options& options);
  // Stops.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }
  int tls_port() const { return tls_port_; }
  // Stops accepting, ends every connection and waits for their threads.
  void Stop() EXCLUDES(mu_);

 private:
  struct Served {
    std::unique_ptr<Session> session;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  explicit Listener(std::shared_ptr<Database> db) : db_(std::move(db)) {}
  void AcceptLoop(int listen_fd, bool tls);
  void Serve(base::UniqueFd fd, bool tls) EXCLUDES(mu_);
  void ReapFinished() EXCLUDES(mu_);

  std::shared_ptr<Database> db_;
  RequestTrace trace_;
  base::UniqueFd listen_, tls_listen_;
  int port_ = 0;
  int tls_port_ = -1;
  int stop_fds_[2] = {-1, -1};  // a pipe that becomes readable when stopping
  std::unique_ptr<tls::Bridge> bridge_;
  std::thread accept_, tls_accept_;
  std::atomic<bool> stopping_{false};
  base::Mutex mu_;
  std::list<Served> served_ GUARDED_BY(mu_);
  uint32_t connections_ GUARDED_BY(mu_) = 0;  // accepted so far
};

}  // namespace oracle_standin::net

#endif  // TOOLS_ORACLE_STANDIN_NET_LISTENER_H_
