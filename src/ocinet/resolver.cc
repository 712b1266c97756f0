/*
 * Turns a host and port into socket addresses in two steps: a numeric-only getaddrinfo on the
 * caller's thread, then, if that reports that the host is no literal, the given lookup on a
 * detached thread. Caller and thread share a reference-counted PendingLookup: the thread stores
 * its result under the mutex, then writes to an eventfd that the caller waits on within its bound.
 * A process-wide atomic count, raised before the thread starts and lowered once its lookup
 * returns, caps the lookups running at once.
 */
#include "ocinet/resolver.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/format.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"

namespace ocinet {
namespace {

// Lookups started and not yet finished, in the whole process.
std::atomic<int>& InFlight() {
  static std::atomic<int> count{0};
  return count;
}

// getaddrinfo for TCP; `flags` adds to AI_NUMERICSERV.
base::Result<std::vector<ResolvedAddress>> GetAddrInfo(const std::string& host, int port, int flags,
                                                       int* rc_out = nullptr) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | flags;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc_out != nullptr) *rc_out = rc;
  if (rc != 0) {
    return base::Error::New(base::Format("cannot resolve host %q: %s", host, gai_strerror(rc)));
  }
  std::vector<ResolvedAddress> out;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // Skipping an entry larger than the storage keeps the memcpy below within `r.addr`.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ResolvedAddress r;
    r.family = a->ai_family;
    r.socktype = a->ai_socktype;
    r.protocol = a->ai_protocol;
    std::memcpy(&r.addr, a->ai_addr, a->ai_addrlen);
    r.addr_len = a->ai_addrlen;
    out.push_back(r);
  }
  freeaddrinfo(found);
  return out;
}

// What a helper thread and its caller share; the caller may leave before the helper ends.
struct PendingLookup {
  base::UniqueFd done;  // an eventfd, readable once `result` is set
  base::Mutex mu;
  std::optional<base::Result<std::vector<ResolvedAddress>>> result GUARDED_BY(mu);
};

}  // namespace

base::Result<std::vector<ResolvedAddress>> SystemLookup(const std::string& host, int port) {
  return GetAddrInfo(host, port, 0);
}

int LookupsInFlight() { return InFlight().load(std::memory_order_acquire); }

base::Result<std::vector<ResolvedAddress>> Resolve(const std::string& host, int port,
                                                   const WaitBound& bound, const Lookup& lookup) {
  // An address literal needs no lookup (and the resolver does not block on one).
  int rc = 0;
  auto literal = GetAddrInfo(host, port, AI_NUMERICHOST, &rc);
  // EAI_NONAME under AI_NUMERICHOST means the host is a name; a converted literal and other
  // failures both return here.
  if (rc != EAI_NONAME) return literal;

  auto pending = std::make_shared<PendingLookup>();
  pending->done = base::UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!pending->done.valid()) return base::Error::New("oci8: eventfd failed");
  // fetch_add gives the count before this call: 63 takes the last slot, 64 is refused and hands
  // its slot back. Adding before testing keeps two callers from both taking the last one.
  if (InFlight().fetch_add(1, std::memory_order_acq_rel) >= kMaxLookupsInFlight) {
    InFlight().fetch_sub(1, std::memory_order_acq_rel);
    return base::Error::New(
        base::Format("cannot resolve host %q: %d lookups of host names are already in "
                     "progress (the system's resolver does not answer)",
                     host, kMaxLookupsInFlight));
  }
  try {
    // Everything is captured by copy because the caller may be gone; the shared pointer also keeps
    // the eventfd open for a late write.
    std::thread([pending, lookup, host, port] {
      auto r = lookup(host, port);
      {
        base::MutexLock lock(&pending->mu);
        pending->result = std::move(r);
      }
      InFlight().fetch_sub(1, std::memory_order_acq_rel);
      const uint64_t one = 1;
      (void)!write(pending->done.get(), &one, sizeof one);
    }).detach();
  } catch (const std::system_error& e) {
    // The thread never started, so its own decrement will not run.
    InFlight().fetch_sub(1, std::memory_order_acq_rel);
    return base::Error::New(base::Format("cannot resolve host %q: %s", host, e.what()));
  }
  if (auto st = WaitUntilReady(pending->done.get(), POLLIN, bound); !st.ok()) {
    return base::Error::Wrap(base::Format("cannot resolve host %q: %s", host, st.error().text()),
                             st.error());
  }
  base::MutexLock lock(&pending->mu);
  // The eventfd turns readable only after `result` was stored, so it is set here.
  return std::move(*pending->result);
}

}  // namespace ocinet
