// Listener: the source of accepted stream connections that a server serves. The unix socket
// listener implements it, and so can any layer that makes connections of its own (a stream
// multiplexer hands out one descriptor per stream). Accept may run on one thread while Close
// runs on another; Close wakes a blocked Accept.
#ifndef NET_LISTENER_H_
#define NET_LISTENER_H_

#include <functional>
#include <memory>
#include <string>

#include "base/mutex.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace net {

// The error Accept returns once the listener is closed.
const base::Error& ErrListenerClosed();

class Listener {
 public:
  virtual ~Listener() = default;

  // The next connection (a connected stream descriptor), or ErrListenerClosed() after Close,
  // or another error when accepting failed for good.
  virtual base::Result<base::UniqueFd> Accept() = 0;
  // Stops accepting; wakes a blocked Accept. A second Close reports an error and does nothing.
  virtual base::Status Close() = 0;
  // Network name of the address ("unix").
  virtual std::string Network() const = 0;
  // The address text (the socket path for unix sockets).
  virtual std::string Address() const = 0;
};

// CleanupListener: a listener plus a clean-up action (removing the socket file, finishing a
// broker id). Closing closes the inner listener and, when that succeeded, runs the clean-up and
// returns its outcome.
class CleanupListener : public Listener {
 public:
  CleanupListener(std::unique_ptr<Listener> inner, std::function<base::Status()> cleanup)
      : inner_(std::move(inner)), cleanup_(std::move(cleanup)) {}

  base::Result<base::UniqueFd> Accept() override { return inner_->Accept(); }
  // A second Close waits until the first has cleaned up, so that whoever sees the listener
  // closed also sees the clean-up done (the socket file gone).
  base::Status Close() override EXCLUDES(close_mu_) {
    base::MutexLock lock(&close_mu_);
    RETURN_IF_ERROR(inner_->Close());
    return cleanup_();
  }
  std::string Network() const override { return inner_->Network(); }
  std::string Address() const override { return inner_->Address(); }

 private:
  const std::unique_ptr<Listener> inner_;
  const std::function<base::Status()> cleanup_;
  // Held for the whole of Close; it guards no data, it orders the closers.
  base::Mutex close_mu_;
};

}  // namespace net

#endif  // NET_LISTENER_H_
