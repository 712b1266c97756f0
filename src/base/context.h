// Call context: the cancellation and deadline of the request that caused an operation, plus the
// request's incoming metadata. A Context is a cheap shared handle; every method may be called
// from any thread, and cancelling from one thread wakes waiters on all others.
#ifndef BASE_CONTEXT_H_
#define BASE_CONTEXT_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"

namespace base {

// Request metadata: keys (lower case) to their values, a key may hold several.
using Metadata = std::multimap<std::string, std::string>;

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled and has no deadline or metadata.
  static Context Background();

  // A child that is cancelled when `cancel` runs or when the parent is done.
  static std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  // A child that is also done once `deadline` has passed.
  static std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                                Clock::time_point deadline);
  // A child that carries `metadata` (replacing the parent's) and shares its cancellation.
  static Context WithMetadata(const Context& parent, Metadata metadata);

  // True once cancelled or past the deadline.
  bool Done() const;
  // ErrCanceled() or ErrDeadlineExceeded() once done; null before.
  std::optional<Error> Err() const;
  // The earliest deadline of this context and its ancestors, if any.
  std::optional<Clock::time_point> Deadline() const;
  // The incoming metadata, or null when the request carried none.
  const Metadata* metadata() const;

  // Waits until the context is done or `until` has come; returns Done().
  bool WaitUntil(Clock::time_point until) const;
  // Waits until the context is done (forever for Background()).
  void Wait() const;

  // Runs `fn` once when the context is cancelled (not on deadline expiry; deadline waiters use
  // WaitUntil). The returned handle unregisters on destruction; `fn` runs at once when the
  // context is already cancelled.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept = default;
    ~Registration();

   private:
    friend class Context;
    std::shared_ptr<struct ContextState> state_;
    uint64_t id_ = 0;
  };
  Registration OnCancel(std::function<void()> fn) const;

 private:
  explicit Context(std::shared_ptr<ContextState> s) : s_(std::move(s)) {}
  std::shared_ptr<ContextState> s_;
};

}  // namespace base

#endif  // BASE_CONTEXT_H_
