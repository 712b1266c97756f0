// Runs TLS on byte-stream descriptors and hands out a plaintext descriptor in their place, so
// gRPC (which cannot run TLS on a descriptor it is given) speaks through a socketpair. Each
// connection gets one pump thread, and its handshake runs there under a time limit, never on
// the caller's thread. Start, Dial and Accept may be called from any thread; mu_ guards the
// list of pumps. OpenSSL writes to the socket with write(2), so the process must ignore
// SIGPIPE (the plugin does).
#ifndef TLS_BRIDGE_H_
#define TLS_BRIDGE_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "tls/config.h"

namespace tls {

class Bridge {
 public:
  enum class Side { kServer, kClient };

  Bridge(std::shared_ptr<const Config> config, std::chrono::milliseconds handshake_timeout);
  // Stops every pump (their connections close) and joins the threads.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Takes ownership of `fd`. After a successful handshake, `ready` receives a non-blocking
  // plaintext descriptor that it then owns; on failure `fd` is closed and `failed` (if set)
  // receives the reason. Both run on the pump thread.
  void Start(int fd, Side side, std::function<void(int)> ready,
             std::function<void(const base::Error&)> failed = nullptr) EXCLUDES(mu_);

  // Client side, waiting for the handshake: the plaintext descriptor, or why it failed.
  base::Result<int> Dial(int fd);
  // Server side, waiting for the handshake, for a connection the peer opened towards us.
  // Nothing in the plugin calls it.
  base::Result<int> Accept(int fd);

 private:
  struct Pump {
    std::thread thread;
    std::atomic<bool> done{false};  // set by the thread as its last step
  };
  void Run(int fd, Side side, const std::function<void(int)>& ready,
           const std::function<void(const base::Error&)>& failed);
  void ReapFinished() EXCLUDES(mu_);
  base::Result<int> HandshakeNow(int fd, Side side);

  std::shared_ptr<const Config> config_;
  std::chrono::milliseconds timeout_;
  int stop_fds_[2] = {-1, -1};  // a pipe whose read end becomes readable when stopping
  base::Mutex mu_;
  std::list<Pump> pumps_ GUARDED_BY(mu_);
};

}  // namespace tls

#endif  // TLS_BRIDGE_H_
