// Runs TLS on byte-stream descriptors and hands out a plaintext descriptor in their place, so
// gRPC (which cannot run TLS on a descriptor it is given) speaks through a socketpair. Every
// connection is pumped by one of a few shared event-loop threads with non-blocking OpenSSL: the
// handshake under a time limit on the loop's timers, then bytes both ways through one bounded
// buffer per direction, so a side that stops reading holds the other side back instead of
// growing memory, and an idle connection keeps no buffer at all. Start may be called from any
// thread; Dial, Accept and the destructor wait, so not from a loop's own. OpenSSL writes to the
// socket with write(2), so the process must ignore SIGPIPE (the plugin does).
#ifndef TLS_BRIDGE_H_
#define TLS_BRIDGE_H_

#include <chrono>
#include <functional>
#include <memory>

#include "base/result.h"
#include "io/event_loop.h"
#include "tls/config.h"

namespace tls {

class Bridge {
 public:
  enum class Side { kServer, kClient };

  // Pumps on `loops` (null: the process's loops, io::EventLoops::Default()).
  Bridge(std::shared_ptr<const Config> config, std::chrono::milliseconds handshake_timeout,
         io::EventLoops* loops = nullptr);
  // Ends every connection it still pumps (their descriptors see the connection end) and waits
  // until they are gone.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Takes ownership of `fd`. After a successful handshake, `ready` receives a non-blocking
  // plaintext descriptor that it then owns; on failure `fd` is closed and `failed` (if set)
  // receives the reason. Both run on a loop thread and must not wait.
  void Start(int fd, Side side, std::function<void(int)> ready,
             std::function<void(const base::Error&)> failed = nullptr);

  // Client side, waiting for the handshake: the plaintext descriptor, or why it failed.
  base::Result<int> Dial(int fd);
  // Server side, waiting for the handshake, for a connection the peer opened towards us.
  // Nothing in the plugin calls it.
  base::Result<int> Accept(int fd);

  // Connections being set up or pumped.
  size_t ActiveForTesting() const;

  struct Shared;

 private:
  base::Result<int> HandshakeNow(int fd, Side side);

  const std::shared_ptr<Shared> shared_;
  io::EventLoops* const loops_;
};

}  // namespace tls

#endif  // TLS_BRIDGE_H_
