// The plugin follows the process that launched it: once that process is gone (killed, say, so
// that it never called Shutdown), the plugin shuts down as on Shutdown instead of serving on,
// orphaned, with the administrator's password in memory. The parent is watched through a
// pidfd on one of the process's event loops; where no pidfd can be watched (an older kernel),
// its pid is compared with the one at start twice a second instead. Both functions are
// thread-safe; RememberParent belongs first in the process entry.
#ifndef PLUGIN_PARENT_WATCH_H_
#define PLUGIN_PARENT_WATCH_H_

#include <sys/types.h>

#include <functional>

#include "base/result.h"
#include "io/event_loop.h"

namespace plugin {

// Notes the parent as it is now; later calls do nothing.
void RememberParent();

// Calls `gone` once, on the loop's thread, when the remembered parent has ended or the
// process was handed to another parent. `loop` must outlive the watch (the process's loops
// do). An error when the watch cannot be set up.
base::Status WatchParent(io::EventLoop* loop, std::function<void()> gone);

}  // namespace plugin

#endif  // PLUGIN_PARENT_WATCH_H_
