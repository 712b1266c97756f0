/*
 * Implements contexts as a tree of mutex-guarded states, with strong links from child to parent
 * and weak ones from parent to child. NewChild copies the parent's deadline and metadata and
 * registers the child; Cancel marks a state, wakes its waiters, runs its callbacks and then
 * descends to its children. An expired deadline is not announced to anyone: each reader compares
 * its own copy with the clock.
 */
#include "base/context.h"

#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace base {

// The shared state behind a Context and its copies. `parent` and `never_done` are set before
// the state is shared and never change; everything else is guarded by `mu`.
struct ContextState {
  Mutex mu;
  CondVar cv;  // signalled on cancellation
  bool cancelled GUARDED_BY(mu) = false;
  // Own or inherited, the earliest.
  std::optional<Context::Clock::time_point> deadline GUARDED_BY(mu);
  // Fixed once the context is made; the map is immutable, so metadata() hands it out unlocked.
  std::shared_ptr<const Metadata> metadata GUARDED_BY(mu);
  // Not followed upwards: it keeps an intermediate context alive after its handles are gone, so
  // that a cancel from above still reaches the grandchildren through the weak links.
  std::shared_ptr<ContextState> parent;
  std::vector<std::weak_ptr<ContextState>> children GUARDED_BY(mu);
  std::map<uint64_t, std::function<void()>> callbacks GUARDED_BY(mu);
  uint64_t next_id GUARDED_BY(mu) = 1;
  bool never_done = false;  // Background: nothing can cancel it
};

namespace {

void Cancel(const std::shared_ptr<ContextState>& s) {
  std::vector<std::weak_ptr<ContextState>> children;
  std::map<uint64_t, std::function<void()>> callbacks;
  {
    // Both lists are taken out under the lock but used after its release, because a callback may
    // call back into this context. Setting `cancelled` in the same step means that later OnCancel
    // calls and new children see the flag instead of joining a list nobody will read.
    MutexLock lock(&s->mu);
    if (s->cancelled) return;
    s->cancelled = true;
    children.swap(s->children);
    callbacks.swap(s->callbacks);
  }
  s->cv.SignalAll();
  for (auto& [id, fn] : callbacks) fn();
  for (auto& w : children) {
    if (auto c = w.lock()) Cancel(c);
  }
}

std::shared_ptr<ContextState> NewChild(const std::shared_ptr<ContextState>& parent) {
  auto c = std::make_shared<ContextState>();
  c->parent = parent;
  if (parent->never_done) return c;  // nothing to inherit, nothing to register with
  std::optional<Context::Clock::time_point> deadline;
  std::shared_ptr<const Metadata> metadata;
  bool parent_cancelled;
  {
    MutexLock lock(&parent->mu);
    deadline = parent->deadline;
    metadata = parent->metadata;
    parent_cancelled = parent->cancelled;
    // The test and the registration share one lock hold, so a concurrent Cancel either finds the
    // child in the list or has already set the flag that is copied below.
    if (!parent_cancelled) {
      // Drop children that are gone so a long-lived parent does not grow without bound.
      std::erase_if(parent->children,
                    [](const std::weak_ptr<ContextState>& w) { return w.expired(); });
      parent->children.push_back(c);
    }
  }
  MutexLock lock(&c->mu);
  c->deadline = deadline;
  c->metadata = std::move(metadata);
  if (parent_cancelled) c->cancelled = true;
  return c;
}

}  // namespace

Context Context::Background() {
  // The pointer is never deleted, so Background() stays usable while other static objects are
  // destroyed at exit.
  static const std::shared_ptr<ContextState>* const kBg = [] {
    auto s = std::make_shared<ContextState>();
    s->never_done = true;
    return new std::shared_ptr<ContextState>(std::move(s));
  }();
  return Context(*kBg);
}

std::pair<Context, std::function<void()>> Context::WithCancel(const Context& parent) {
  auto c = NewChild(parent.s_);
  // The weak link lets the cancel function outlive the context without keeping it alive; it then
  // does nothing.
  std::weak_ptr<ContextState> w = c;
  return {Context(c), [w] {
            if (auto s = w.lock()) Cancel(s);
          }};
}

std::pair<Context, std::function<void()>> Context::WithDeadline(const Context& parent,
                                                                Clock::time_point deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  {
    MutexLock lock(&ctx.s_->mu);
    // A child can only shorten what it inherited: with a parent due in 5 s, asking for 10 s leaves
    // 5 s.
    if (!ctx.s_->deadline || deadline < *ctx.s_->deadline) ctx.s_->deadline = deadline;
  }
  return {ctx, cancel};
}

Context Context::WithMetadata(const Context& parent, Metadata metadata) {
  auto c = NewChild(parent.s_);
  {
    MutexLock lock(&c->mu);
    c->metadata = std::make_shared<const Metadata>(std::move(metadata));
  }
  return Context(c);
}

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  if (s_->never_done) return std::nullopt;  // immutable: no lock, so callers never contend
  MutexLock lock(&s_->mu);
  // Tested before the deadline, so a context both cancelled and expired reports ErrCanceled().
  if (s_->cancelled) return ErrCanceled();
  if (s_->deadline && Clock::now() >= *s_->deadline) return ErrDeadlineExceeded();
  return std::nullopt;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (s_->never_done) return std::nullopt;
  MutexLock lock(&s_->mu);
  return s_->deadline;
}

const Metadata* Context::metadata() const {
  if (s_->never_done) return nullptr;
  MutexLock lock(&s_->mu);
  return s_->metadata.get();
}

bool Context::WaitUntil(Clock::time_point until) const {
  MutexLock lock(&s_->mu);
  if (s_->deadline && *s_->deadline < until) until = *s_->deadline;
  while (!s_->cancelled && s_->cv.WaitUntil(&s_->mu, until)) {
  }
  // The deadline is tested again because `until` alone may have ended the wait, and then the
  // result is false.
  return s_->cancelled || (s_->deadline && Clock::now() >= *s_->deadline);
}

void Context::Wait() const {
  MutexLock lock(&s_->mu);
  if (s_->deadline) {
    const Clock::time_point deadline = *s_->deadline;
    while (!s_->cancelled && s_->cv.WaitUntil(&s_->mu, deadline)) {
    }
    return;
  }
  while (!s_->cancelled) s_->cv.Wait(&s_->mu);
}

Context::Registration Context::OnCancel(std::function<void()> fn) const {
  Registration r;
  {
    MutexLock lock(&s_->mu);
    if (!s_->cancelled) {
      if (s_->never_done) return r;
      r.state_ = s_;
      r.id_ = s_->next_id++;
      s_->callbacks.emplace(r.id_, std::move(fn));
      return r;
    }
  }
  // Called after the lock is released, so `fn` may use this context. The returned handle is empty
  // and its destructor does nothing.
  fn();
  return r;
}

Context::Registration::~Registration() {
  if (!state_) return;
  MutexLock lock(&state_->mu);
  state_->callbacks.erase(id_);
}

}  // namespace base
