// Writing whole texts to file descriptors, retrying interrupted and partial writes. Thread-safe.
#ifndef PLUGINHOST_FD_WRITE_H_
#define PLUGINHOST_FD_WRITE_H_

#include <string_view>

namespace pluginhost {

// Writes all of `text` to `fd`; false when a write failed (the rest is then dropped).
bool WriteAll(int fd, std::string_view text);

}  // namespace pluginhost

#endif  // PLUGINHOST_FD_WRITE_H_
