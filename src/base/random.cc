/*
 * Everything here draws on getrandom through SecureRandomBytes, whose failure the two string
 * builders pass on to their caller.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/format.h"

namespace base {

Status SecureRandomBytes(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error::New(std::string("getrandom: ") + std::strerror(errno));
    }
    // getrandom may deliver fewer bytes than asked for, so the loop goes on behind those already
    // written.
    p += got;
    n -= static_cast<size_t>(got);
  }
  return OkStatus();
}

Result<std::string> RandomBytes(size_t n) {
  std::string s(n, '\0');
  RETURN_IF_ERROR(SecureRandomBytes(s.data(), n));
  return s;
}

Result<std::string> RandomString(size_t n, std::string_view alphabet) {
  std::string out;
  out.reserve(n);
  std::vector<unsigned char> batch(n + n / 4 + 1);
  while (out.size() < n) {
    Status st = SecureRandomBytes(batch.data(), n + n / 4);
    if (!st.ok()) return Errorf("failed to read random bytes: %v", st.error());
    for (size_t i = 0; i < n + n / 4 && out.size() < n; i++) {
      // 248 is 4 * 62: with 62 characters each index has exactly four byte values, while keeping
      // 248 to 255 would favour the first eight.
      if (batch[i] >= 248) continue;
      out.push_back(alphabet[batch[i] % alphabet.size()]);
    }
  }
  return out;
}

}  // namespace base
