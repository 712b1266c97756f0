#include "plugin/parent_watch.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "base/format.h"
#include "base/unique_fd.h"

namespace plugin {
namespace {

// Within the two seconds a host may expect, with room to spare.
constexpr std::chrono::milliseconds kParentCheckInterval{500};

std::atomic<pid_t> remembered_parent{0};

// The watch, owned by the loop's callbacks; fields are the loop thread's.
struct ParentWatchState {
  pid_t parent = 0;
  base::UniqueFd pidfd;
  uint64_t watch = 0;
  bool fired = false;
  std::function<void()> gone;
};

void Fire(io::EventLoop* loop, const std::shared_ptr<ParentWatchState>& state) {
  if (state->fired) return;
  state->fired = true;
  if (state->watch != 0) loop->Unwatch(state->watch);
  state->watch = 0;
  std::function<void()> gone = std::move(state->gone);
  gone();
}

void CheckLater(io::EventLoop* loop, std::shared_ptr<ParentWatchState> state) {
  loop->RunAt(io::EventLoop::Clock::now() + kParentCheckInterval, [loop, state] {
    if (state->fired) return;
    if (::getppid() != state->parent) return Fire(loop, state);
    CheckLater(loop, state);
  });
}

}  // namespace

void RememberParent() {
  pid_t expected = 0;
  remembered_parent.compare_exchange_strong(expected, ::getppid());
}

base::Status WatchParent(io::EventLoop* loop, std::function<void()> gone) {
  RememberParent();
  auto state = std::make_shared<ParentWatchState>();
  state->parent = remembered_parent.load();
  state->gone = std::move(gone);
  // Opened here, where errors can be reported; a kernel without pidfds leaves the pid check.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, state->parent, 0));
  if (fd >= 0) state->pidfd.Reset(fd);
  bool posted = loop->Post([loop, state] {
    // A parent that went before the pidfd was opened shows in the pid already.
    if (::getppid() != state->parent) return Fire(loop, state);
    if (state->pidfd.valid()) {
      state->watch =
          loop->Watch(state->pidfd.get(), EPOLLIN, [loop, state](uint32_t) { Fire(loop, state); });
    }
    // A watched pidfd reports the parent's end at once; only without one is the pid looked at.
    if (state->watch == 0) CheckLater(loop, state);
  });
  if (!posted) return base::Error::New("cannot watch the parent process: the event loop stopped");
  return base::OkStatus();
}

}  // namespace plugin
