// Listener: the source of accepted stream connections that a server serves. The unix socket
// listener implements it, and so can any layer that makes connections of its own (a stream
// multiplexer hands out one descriptor per stream). Accept may run on one thread while Close
// runs on another; Close wakes a blocked Accept.
#ifndef NET_LISTENER_H_
#define NET_LISTENER_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>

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

// rmListener: a listener plus a removal action. Closing closes the inner listener and, when
// that succeeded, runs the removal and returns its outcome.
class RmListener : public Listener {
 public:
  RmListener(std::unique_ptr<Listener> inner, std::function<base::Status()> remove)
      : inner_(std::move(inner)), remove_(std::move(remove)) {}

  base::Result<base::UniqueFd> Accept() override { return inner_->Accept(); }
  // A second Close waits until the first has removed the file, so that whoever sees the
  // listener closed also sees the file gone.
  base::Status Close() override {
    std::lock_guard<std::mutex> lock(close_mu_);
    RETURN_IF_ERROR(inner_->Close());
    return remove_();
  }
  std::string Network() const override { return inner_->Network(); }
  std::string Address() const override { return inner_->Address(); }

 private:
  std::unique_ptr<Listener> inner_;
  std::function<base::Status()> remove_;
  std::mutex close_mu_;
};

}  // namespace net

#endif  // NET_LISTENER_H_
