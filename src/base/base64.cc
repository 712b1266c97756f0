/*
 * Packs three bytes into a 24-bit number and cuts it into four 6-bit alphabet indexes, and
 * reverses that for decoding. Encoding accepts any bytes; decoding stops at the first illegal
 * character and returns no partial output.
 */
#include "base/base64.h"

#include <cstdint>

#include "base/format.h"

namespace base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Decode6(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    // The cast to uint8_t keeps a byte such as 0xFF from being sign-extended over its neighbours
    // where char is signed. For "fo", v is 0x666F00 and the indexes 25, 38 and 60 give "Zm8".
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (n > 1) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (n > 2) v |= static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    if (n > 1)
      out.push_back(kAlphabet[(v >> 6) & 63]);
    else if (pad)
      out.push_back('=');
    if (n > 2)
      out.push_back(kAlphabet[v & 63]);
    else if (pad)
      out.push_back('=');
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return Errorf("illegal base64 data at input byte %d",
                  static_cast<int64_t>(text.size() / 4 * 4));
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pads = 0;
    for (int k = 0; k < 4; k++) {
      char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        pads++;
        v[k] = 0;
        continue;
      }
      // A character after padding is illegal even when it is in the alphabet, so "Zg=a" fails at
      // offset 3.
      v[k] = pads > 0 ? -1 : Decode6(c);
      if (v[k] < 0)
        return Errorf("illegal base64 data at input byte %d", static_cast<int64_t>(i + k));
    }
    uint32_t w = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>(w >> 16));
    // Each "=" drops one byte: "Zg==" gives w = 0x660000, and only "f" is written.
    if (pads < 2) out.push_back(static_cast<char>((w >> 8) & 0xFF));
    if (pads < 1) out.push_back(static_cast<char>(w & 0xFF));
  }
  return out;
}

}  // namespace base
