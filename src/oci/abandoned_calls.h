// Client calls the driver does not wait for: an attach that outlived its caller's limit, and
// the detach of a connection that is already dead (on a half-open socket either can block for
// as long as the network says). Each runs on a thread of its own, owns the handles it was
// given and frees them once the call returns, however late. Thread-safe.
#ifndef OCI_ABANDONED_CALLS_H_
#define OCI_ABANDONED_CALLS_H_

#include <chrono>
#include <functional>

namespace oci {

// Runs `work` on a thread of its own and waits for it at most `wait`; true when it returned
// in that time. Otherwise the caller goes on and `work` finishes whenever it does.
bool RunWithin(std::function<void()> work, std::chrono::steady_clock::duration wait);

// Waits until every call handed to RunWithin has returned, or until `deadline`; true when
// none is left.
bool WaitForAbandonedCallsForTesting(std::chrono::steady_clock::time_point deadline);

}  // namespace oci

#endif  // OCI_ABANDONED_CALLS_H_
