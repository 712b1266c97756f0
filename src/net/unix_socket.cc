/*
 * Makes, binds and dials unix stream sockets, and accepts on them in a way that another thread can
 * interrupt. ServerListenerUnix picks a directory, reserves a name in it, listens there with
 * access settled, and wraps the listener so that closing it also removes the file. Accept tries
 * accept4 first and polls only when no connection waits. Close sets closed_ before it writes the
 * eventfd, so a woken thread finds the flag set. Nothing reads the eventfd back, so after Close it
 * stays readable and each later poll on it returns at once.
 */
#include "net/unix_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/env.h"
#include "base/format.h"
#include "base/random.h"
#include "base/strconv.h"

namespace net {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// Errors that leave the listening socket usable: Accept pauses and retries on these and gives up
// on others. EAGAIN is absent because Accept handles it earlier, by polling for a connection
// instead of sleeping.
bool IsTransientAcceptError(int err) {
  switch (err) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
      return true;
    default:
      return false;
  }
}

// Creates "plugin<digits>" exclusively in `dir`, closes and removes it: the name is then ours
// to bind, and a crafted file of someone else's cannot be picked up.
base::Result<std::string> ReserveSocketPath(const std::string& dir) {
  // Only a name collision draws another number. Other open errors, such as a missing directory,
  // would recur with a new name and end the search at once.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    uint32_t n = 0;
    RETURN_IF_ERROR(base::SecureRandomBytes(&n, sizeof n));
    std::string path = dir;
    if (path.empty() || path.back() != '/') path += '/';
    path += "plugin" + std::to_string(n);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return base::Errorf("open %s: %s", path, ErrnoText(errno));
    }
    ::close(fd);
    // bind creates the socket file itself and fails on an existing path, so the placeholder has to
    // go first.
    if (::unlink(path.c_str()) != 0) {
      return base::Errorf("remove %s: %s", path, ErrnoText(errno));
    }
    return path;
  }
  return base::Errorf("open %s/plugin*: could not find a free name", dir);
}

// The temporary directory: "TMPDIR", else "/tmp".
std::string TempDirectory() {
  std::string dir = base::GetEnv("TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

// Removes `path`; a path that is already gone counts as removed.
base::Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return base::Errorf("remove %s: %s", path, ErrnoText(errno));
  }
  return base::OkStatus();
}

}  // namespace

const base::Error& ErrListenerClosed() {
  // Allocated once and never destroyed, so the reference stays valid even for threads still in
  // Accept while the process exits.
  static const base::Error* err =
      new base::Error(base::Error::New("use of closed network connection"));
  return *err;
}

UnixSocketConfig UnixSocketConfigFromEnv() {
  UnixSocketConfig config;
  config.group = base::GetEnv("PLUGIN_UNIX_SOCKET_GROUP");
  config.socket_dir = base::GetEnv("PLUGIN_UNIX_SOCKET_DIR");
  return config;
}

base::Status SetGroupWritable(const std::string& path, const std::string& group, mode_t mode) {
  // A decimal text is taken as an id without consulting the group database, so "1000" means gid
  // 1000 even if some group bears that name.
  std::optional<int64_t> gid = base::ParseDecimal(group);
  if (!gid) {
    std::vector<char> buf(16384);
    struct group entry;
    struct group* found = nullptr;
    // getgrnam_r returns its error code rather than setting errno, and an unknown name is no
    // error: it returns 0 and leaves `found` null. The strings of `entry` point into `buf`.
    int rc = ::getgrnam_r(group.c_str(), &entry, buf.data(), buf.size(), &found);
    if (rc != 0 || found == nullptr) {
      base::Error cause =
          base::Error::New(rc != 0 ? "group: lookup of " + group + " failed: " + ErrnoText(rc)
                                   : "group: unknown group " + group);
      return base::Errorf("failed to find gid from %q: %w", group, cause);
    }
    std::string gid_text = std::to_string(found->gr_gid);
    gid = base::ParseDecimal(gid_text);
    if (!gid) {
      base::Error cause = base::Errorf("parsing %q: invalid syntax", gid_text);
      return base::Errorf("failed to parse %q group's gid as an integer: %w", group, cause);
    }
  }
  // An owner of -1 leaves the owner unchanged. The group changes before the mode, so that the
  // file's previous group is never given the wider access.
  if (::chown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(*gid)) != 0) {
    return base::Errorf("chown %s: %s", path, ErrnoText(errno));
  }
  if (::chmod(path.c_str(), mode) != 0) {
    return base::Errorf("chmod %s: %s", path, ErrnoText(errno));
  }
  return base::OkStatus();
}

namespace {

// The socket address of `path`; `what` names the operation in the error of a path too long.
base::Result<sockaddr_un> UnixAddress(const char* what, const std::string& path) {
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // One byte is kept for the terminating zero, which the memset supplies since memcpy copies only
  // the text. With Linux's 108-byte sun_path, 107 characters fit and 108 are refused.
  if (path.size() >= sizeof addr.sun_path) {
    return base::Errorf("%s %s: the path is %d bytes long, a unix socket path holds at most %d",
                        what, path, path.size(), sizeof addr.sun_path - 1);
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

}  // namespace

base::Result<base::UniqueFd> DialUnix(const std::string& path) {
  ASSIGN_OR_RETURN(sockaddr_un addr, UnixAddress("dial unix", path));
  base::UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return base::Errorf("dial unix %s: socket: %s", path, ErrnoText(errno));
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return base::Errorf("dial unix %s: connect: %s", path, ErrnoText(errno));
  }
  return sock;
}

base::Result<std::unique_ptr<Listener>> ListenUnix(const std::string& path) {
  return ListenUnixWithAccess(path, "");
}

base::Result<std::unique_ptr<Listener>> ListenUnixWithAccess(const std::string& path,
                                                             const std::string& group) {
  ASSIGN_OR_RETURN(sockaddr_un addr, UnixAddress("listen unix", path));
  // Non-blocking, so that an empty queue makes accept4 return EAGAIN and the thread waits in poll,
  // where the eventfd can wake it too.
  base::UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock.valid()) return base::Errorf("listen unix %s: socket: %s", path, ErrnoText(errno));
  // A failed bind leaves the path alone, since the file there may be another socket's. Once bind
  // succeeds the file is ours, and each later failure unlinks it.
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return base::Errorf("listen unix %s: bind: %s", path, ErrnoText(errno));
  }
  // Access is settled before the socket listens, so nobody can connect while the file still
  // has the mode the umask gave it. Without a group only the owner (the host runs as the same
  // user) may connect.
  base::Status access = group.empty() ? base::OkStatus() : SetGroupWritable(path, group, 0660);
  if (access.ok() && group.empty() && ::chmod(path.c_str(), 0600) != 0) {
    access = base::Errorf("chmod %s: %s", path, ErrnoText(errno));
  }
  if (!access.ok()) {
    ::unlink(path.c_str());
    return access.error();
  }
  if (::listen(sock.get(), SOMAXCONN) != 0) {
    // errno is saved first because unlink may overwrite it.
    int err = errno;
    ::unlink(path.c_str());
    return base::Errorf("listen unix %s: listen: %s", path, ErrnoText(err));
  }
  base::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) {
    int err = errno;
    ::unlink(path.c_str());
    return base::Errorf("listen unix %s: eventfd: %s", path, ErrnoText(err));
  }
  return std::unique_ptr<Listener>(
      std::make_unique<UnixListener>(std::move(sock), std::move(wake), path));
}

base::Result<std::unique_ptr<Listener>> ServerListenerUnix(const UnixSocketConfig& config) {
  std::string dir = config.socket_dir.empty() ? TempDirectory() : config.socket_dir;
  ASSIGN_OR_RETURN(std::string path, ReserveSocketPath(dir));
  ASSIGN_OR_RETURN(std::unique_ptr<Listener> listener, ListenUnixWithAccess(path, config.group));
  // The clean-up holds its own copy of the path, as it runs long after this function returns. It
  // runs only from a successful Close; destroying the listener does not remove the file.
  return std::unique_ptr<Listener>(
      std::make_unique<CleanupListener>(std::move(listener), [path] { return RemoveFile(path); }));
}

UnixListener::UnixListener(base::UniqueFd socket, base::UniqueFd wake, std::string path)
    : socket_(std::move(socket)), wake_(std::move(wake)), path_(std::move(path)) {}

UnixListener::~UnixListener() = default;

bool UnixListener::WaitForConnection() {
  // The poll result is ignored: after an interrupt or an error Accept simply tries accept4 again,
  // and that call decides what happens next.
  struct pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
  (void)::poll(fds, 2, -1);
  return !closed_.load();
}

bool UnixListener::Pause(std::chrono::milliseconds pause) {
  // Only Close ends the pause early: the listening socket stays readable while the process
  // has no descriptor for the connection waiting on it, so polling it would spin.
  struct pollfd wake = {wake_.get(), POLLIN, 0};
  (void)::poll(&wake, 1, static_cast<int>(pause.count()));
  return !closed_.load();
}

base::Result<base::UniqueFd> UnixListener::Accept() {
  // The pause starts afresh in each call and doubles with each transient failure: 5, 10, 20 and so
  // on to 640 ms, then 1280 is cut to 1000. Waiting for a connection in between does not reset it.
  std::chrono::milliseconds backoff{0};
  while (!closed_.load()) {
    // On Linux an accepted descriptor does not inherit the listening socket's flags, so both are
    // asked for here.
    int fd = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return base::UniqueFd(fd);
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      WaitForConnection();
      continue;
    }
    if (!IsTransientAcceptError(err)) {
      // The shutdown in Close makes accept4 fail with an error that is not transient. The flag
      // tells that apart from a real failure, so the caller gets ErrListenerClosed.
      if (closed_.load()) break;
      return base::Errorf("accept unix %s: %s", path_, ErrnoText(err));
    }
    backoff = backoff.count() == 0 ? std::chrono::milliseconds(5) : backoff * 2;
    if (backoff > std::chrono::seconds(1)) backoff = std::chrono::seconds(1);
    Pause(backoff);
  }
  return ErrListenerClosed();
}

base::Status UnixListener::Close() {
  // The exchange lets exactly one caller through; later ones get the error and touch neither
  // descriptor.
  if (closed_.exchange(true)) return ErrListenerClosed();
  // An eventfd takes writes of eight bytes, hence the 64-bit type.
  uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  // The descriptor stays open until destruction so that a concurrent Accept never polls a
  // number that has been reused; shutting it down refuses new connections at once.
  ::shutdown(socket_.get(), SHUT_RDWR);
  return base::OkStatus();
}

}  // namespace net
