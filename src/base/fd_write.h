// Writing whole texts to file descriptors, retrying interrupted and partial writes. Thread-safe.
#ifndef BASE_FD_WRITE_H_
#define BASE_FD_WRITE_H_

#include <string_view>

namespace base {

// Writes all of `text` to `fd`; false when a write failed (the rest is then dropped).
bool WriteAll(int fd, std::string_view text);

}  // namespace base

#endif  // BASE_FD_WRITE_H_
