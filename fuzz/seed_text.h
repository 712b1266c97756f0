// Seeds of binary inputs kept in the tree as text. A seed whose first line is "hex" holds
// hexadecimal digit pairs after it; blanks are skipped and "#" starts a comment that runs to the
// end of its line. Any other input is taken byte for byte, so the fuzzer's own inputs pass
// through unchanged.
#ifndef FUZZ_SEED_TEXT_H_
#define FUZZ_SEED_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes `data` stands for; a hex seed is decoded into `*storage`, which the result views.
inline std::string_view SeedBytes(const uint8_t* data, size_t size, std::string* storage) {
  constexpr std::string_view kHexMark = "hex\n";
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.substr(0, kHexMark.size()) != kHexMark) return in;
  storage->clear();
  int high = -1;
  for (size_t i = kHexMark.size(); i < in.size(); i++) {
    if (in[i] == '#') {
      while (i < in.size() && in[i] != '\n') i++;
      continue;
    }
    const int d = HexDigit(in[i]);
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      storage->push_back(static_cast<char>(high * 16 + d));
      high = -1;
    }
  }
  return *storage;
}

}  // namespace fuzz

#endif  // FUZZ_SEED_TEXT_H_
