// Host-name lookup for dialling, bounded like every other wait of a connection. The system's
// resolver (getaddrinfo) takes no time limit from its caller, so a name is looked up on a
// helper thread while the caller waits only until its bound ends (deadline or wake-up); a
// lookup given up on finishes by itself and its answer is dropped. Address literals are
// converted at once on the caller's thread. Thread-safe.
#ifndef OCINET_RESOLVER_H_
#define OCINET_RESOLVER_H_

#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ocinet/transport.h"

namespace ocinet {

// One address to connect to, as the system's resolver gives it.
struct ResolvedAddress {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  sockaddr_storage addr{};
  socklen_t addr_len = 0;
};

// A lookup of `host`:`port` without a bound of its own: the addresses in the order to try.
using Lookup =
    std::function<base::Result<std::vector<ResolvedAddress>>(const std::string& host, int port)>;

// The system's lookup (getaddrinfo, TCP addresses of either family).
base::Result<std::vector<ResolvedAddress>> SystemLookup(const std::string& host, int port);

// Lookups that may run at once in the process, those given up on included; more fail at once
// rather than start ever more threads while the system's resolver hangs.
inline constexpr int kMaxLookupsInFlight = 64;

// `host`'s addresses within `bound`: fails with ErrTimedOut or ErrWoken (wrapped) when the
// bound ends first, and with the lookup's own error otherwise. `lookup` runs on a helper
// thread and must not refer to anything the caller may destroy.
base::Result<std::vector<ResolvedAddress>> Resolve(const std::string& host, int port,
                                                   const WaitBound& bound,
                                                   const Lookup& lookup = SystemLookup);

// Lookups running now (for tests).
int LookupsInFlight();

}  // namespace ocinet

#endif  // OCINET_RESOLVER_H_
