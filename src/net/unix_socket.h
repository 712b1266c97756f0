// The unix socket listener of the serve routine and of the broker: socket settings from the
// launch environment, a freshly reserved socket path, optional group access, and removal of
// the socket file on close. UnixListener's Accept and Close may run on different threads.
#ifndef NET_UNIX_SOCKET_H_
#define NET_UNIX_SOCKET_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "net/listener.h"

namespace net {

// Where sockets are made and who may use them.
struct UnixSocketConfig {
  // Group given read and write access to each socket ("" leaves group and mode as made).
  std::string group;
  // Directory in which sockets are made ("" means the temporary directory).
  std::string socket_dir;
};

// The settings of "PLUGIN_UNIX_SOCKET_GROUP" and "PLUGIN_UNIX_SOCKET_DIR".
UnixSocketConfig UnixSocketConfigFromEnv();

// A listener on a new socket "plugin<digits>" in the socket directory: mode 0660 with the
// configured group when one is set, else mode 0600 whatever the umask; closing it removes the
// socket file.
base::Result<std::unique_ptr<Listener>> ServerListenerUnix(const UnixSocketConfig& config);

// Gives `group` (a decimal id or a group name) ownership of `path` and sets its mode.
base::Status SetGroupWritable(const std::string& path, const std::string& group, mode_t mode);

// Listens on a unix stream socket bound to `path` (which must not exist), mode 0600.
base::Result<std::unique_ptr<Listener>> ListenUnix(const std::string& path);
// The same, with `group` given read and write access (mode 0660) when not empty. The access is
// set before the socket listens.
base::Result<std::unique_ptr<Listener>> ListenUnixWithAccess(const std::string& path,
                                                             const std::string& group);

// A blocking, close-on-exec stream connection to the unix socket at `path`.
base::Result<base::UniqueFd> DialUnix(const std::string& path);

// A listening unix socket. Accept returns non-blocking, close-on-exec descriptors; transient
// failures (descriptor or buffer exhaustion, aborted connections, interrupts) are retried
// after a pause that grows up to one second and during which the thread sleeps.
class UnixListener : public Listener {
 public:
  UnixListener(base::UniqueFd socket, base::UniqueFd wake, std::string path);
  ~UnixListener() override;

  base::Result<base::UniqueFd> Accept() override;
  base::Status Close() override;
  std::string Network() const override { return "unix"; }
  std::string Address() const override { return path_; }

 private:
  // Waits until a connection waits or Close is called; false once closed.
  bool WaitForConnection();
  // Sleeps for `pause` or until Close is called; false once closed.
  bool Pause(std::chrono::milliseconds pause);

  base::UniqueFd socket_;
  base::UniqueFd wake_;  // eventfd written by Close
  std::string path_;
  std::atomic<bool> closed_{false};
};

}  // namespace net

#endif  // NET_UNIX_SOCKET_H_
