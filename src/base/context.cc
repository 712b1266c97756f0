#include "base/context.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace base {

struct ContextState {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  std::optional<Context::Clock::time_point> deadline;  // own or inherited, the earliest
  std::shared_ptr<const Metadata> metadata;
  std::shared_ptr<ContextState> parent;
  std::vector<std::weak_ptr<ContextState>> children;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t next_id = 1;
  bool never_done = false;  // Background: nothing can cancel it; set before sharing, never changed
};

namespace {

void Cancel(const std::shared_ptr<ContextState>& s) {
  std::vector<std::weak_ptr<ContextState>> children;
  std::map<uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard<std::mutex> l(s->mu);
    if (s->cancelled) return;
    s->cancelled = true;
    children.swap(s->children);
    callbacks.swap(s->callbacks);
  }
  s->cv.notify_all();
  for (auto& [id, fn] : callbacks) fn();
  for (auto& w : children) {
    if (auto c = w.lock()) Cancel(c);
  }
}

std::shared_ptr<ContextState> NewChild(const std::shared_ptr<ContextState>& parent) {
  auto c = std::make_shared<ContextState>();
  c->parent = parent;
  if (parent->never_done) return c;  // nothing to inherit, nothing to register with
  bool parent_cancelled;
  {
    std::lock_guard<std::mutex> l(parent->mu);
    c->deadline = parent->deadline;
    c->metadata = parent->metadata;
    parent_cancelled = parent->cancelled;
    if (!parent_cancelled && !parent->never_done) {
      // Drop children that are gone so a long-lived parent does not grow without bound.
      std::erase_if(parent->children,
                    [](const std::weak_ptr<ContextState>& w) { return w.expired(); });
      parent->children.push_back(c);
    }
  }
  if (parent_cancelled) c->cancelled = true;
  return c;
}

}  // namespace

Context Context::Background() {
  static const std::shared_ptr<ContextState>* const kBg = [] {
    auto s = std::make_shared<ContextState>();
    s->never_done = true;
    return new std::shared_ptr<ContextState>(std::move(s));
  }();
  return Context(*kBg);
}

std::pair<Context, std::function<void()>> Context::WithCancel(const Context& parent) {
  auto c = NewChild(parent.s_);
  std::weak_ptr<ContextState> w = c;
  return {Context(c), [w] {
            if (auto s = w.lock()) Cancel(s);
          }};
}

std::pair<Context, std::function<void()>> Context::WithDeadline(const Context& parent,
                                                                Clock::time_point deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  {
    std::lock_guard<std::mutex> l(ctx.s_->mu);
    if (!ctx.s_->deadline || deadline < *ctx.s_->deadline) ctx.s_->deadline = deadline;
  }
  return {ctx, cancel};
}

Context Context::WithMetadata(const Context& parent, Metadata metadata) {
  auto c = NewChild(parent.s_);
  c->metadata = std::make_shared<const Metadata>(std::move(metadata));
  return Context(c);
}

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  if (s_->never_done) return std::nullopt;  // immutable: no lock, so callers never contend
  std::lock_guard<std::mutex> l(s_->mu);
  if (s_->cancelled) return ErrCanceled();
  if (s_->deadline && Clock::now() >= *s_->deadline) return ErrDeadlineExceeded();
  return std::nullopt;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (s_->never_done) return std::nullopt;
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->deadline;
}

const Metadata* Context::metadata() const {
  if (s_->never_done) return nullptr;
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->metadata.get();
}

bool Context::WaitUntil(Clock::time_point until) const {
  std::unique_lock<std::mutex> l(s_->mu);
  if (s_->deadline && *s_->deadline < until) until = *s_->deadline;
  s_->cv.wait_until(l, until, [&] { return s_->cancelled; });
  return s_->cancelled || (s_->deadline && Clock::now() >= *s_->deadline);
}

void Context::Wait() const {
  std::unique_lock<std::mutex> l(s_->mu);
  if (s_->deadline) {
    auto d = *s_->deadline;
    s_->cv.wait_until(l, d, [&] { return s_->cancelled; });
    return;
  }
  s_->cv.wait(l, [&] { return s_->cancelled; });
}

Context::Registration Context::OnCancel(std::function<void()> fn) const {
  Registration r;
  {
    std::lock_guard<std::mutex> l(s_->mu);
    if (!s_->cancelled) {
      if (s_->never_done) return r;
      r.state_ = s_;
      r.id_ = s_->next_id++;
      s_->callbacks.emplace(r.id_, std::move(fn));
      return r;
    }
  }
  fn();
  return r;
}

Context::Registration::~Registration() {
  if (!state_) return;
  std::lock_guard<std::mutex> l(state_->mu);
  state_->callbacks.erase(id_);
}

}  // namespace base
