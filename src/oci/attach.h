// Attaching to a database within a limit. OCIServerAttach has no time-out of its own and no
// break reaches it (an unreachable host answers nothing for minutes), so the attach runs on a
// thread of its own: the caller waits until it returns, its context ends or the limit passes,
// whichever comes first. An attach given up on finishes in the background and detaches and
// frees what it made. Thread-safe.
#ifndef OCI_ATTACH_H_
#define OCI_ATTACH_H_

#include <chrono>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "oci/client_library.h"

namespace oci {

// How long an attach may take when the caller's context allows longer (or has no deadline).
inline constexpr std::chrono::seconds kAttachLimit{60};

// A server handle attached to a database, with the error handle that attached it; the caller
// owns both.
struct Attachment {
  void* server = nullptr;
  void* error = nullptr;
};

// Attaches to `target` (empty: the default local database). Fails with the Oracle error, with
// the context's error once it ends, or with a time-out (recognised as ErrDeadlineExceeded)
// when `limit` passes first.
base::Result<Attachment> AttachWithin(const ClientLibrary* lib, const std::string& target,
                                      const base::Context& ctx,
                                      std::chrono::steady_clock::duration limit);

}  // namespace oci

#endif  // OCI_ATTACH_H_
