// The functions username templates add to the built-ins.
#include <locale.h>

#include <chrono>
#include <cwctype>

#include <openssl/sha.h>

#include "base/base64.h"
#include "base/format.h"
#include "base/random.h"
#include "base/utf8.h"
#include "tmpl/functions.h"
#include "tmpl/time_layout.h"

namespace tmpl {
namespace {

using base::Errorf;
using base::Result;

constexpr char kHex[] = "0123456789abcdef";

// Writes the high half of each byte first, so the 32 bytes become 64 lower-case digits.
std::string HexSha256(std::string_view s) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
  std::string out;
  out.reserve(2 * sizeof digest);
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

Result<Value> Random(std::span<Value> a, Budget* budget) {
  int64_t count = a[0].i;
  // Has to come before the unsigned cast below, which would turn -1 into a huge number and report
  // the wrong error. Both checks run before any budget is charged or random text is made.
  if (count < 0) return Errorf("count must not be negative but was %d", count);
  if (static_cast<uint64_t>(count) > kMaxOutput) {
    return Errorf("count %d exceeds the limit of %d", count, kMaxOutput);
  }
  budget->Charge(Budget::kRandomRead + count);
  Result<std::string> s = base::RandomString(static_cast<size_t>(count), base::kAlphanumeric);
  if (!s.ok()) return s.error();
  return Value::String(std::move(*s));
}

// Counts bytes, not characters, so a cut can leave part of a multi-byte character at the end. The
// argument's own string is shortened and passed on.
Result<Value> Truncate(std::span<Value> a, Budget*) {
  int64_t max_len = a[0].i;
  if (max_len <= 0) return Errorf("max length must be > 0 but was %d", max_len);
  std::string& s = a[1].s;
  if (s.size() > static_cast<uint64_t>(max_len)) s.resize(static_cast<size_t>(max_len));
  return std::move(a[1]);
}

// A long string becomes exactly max_len bytes: its first max_len - 8, then 8 hex digits of the
// SHA-256 of the part cut off. For 30 bytes and a limit of 20 it keeps 12 and hashes the other 18,
// so names that differ only in their tails still come out different in practice. A string that
// fits is returned unchanged.
Result<Value> TruncateSha256(std::span<Value> a, Budget* budget) {
  int64_t max_len = a[0].i;
  // A limit above 8 leaves room for at least one byte of the original before the digits.
  if (max_len <= 8) return Errorf("max length must be > 8 but was %d", max_len);
  std::string& s = a[1].s;
  if (s.size() <= static_cast<uint64_t>(max_len)) return std::move(a[1]);
  size_t keep = static_cast<size_t>(max_len - 8);
  budget->ChargeBytes(s.size());
  std::string out = s.substr(0, keep) + HexSha256(std::string_view(s).substr(keep)).substr(0, 8);
  return Value::String(std::move(out));
}

// Created once, on first use, and kept for the life of the process. The explicit locale makes case
// mapping independent of the process's own locale setting. It is null if the system has no
// "C.UTF-8", and MapRunes then leaves characters outside ASCII as they are.
locale_t UnicodeLocale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// Maps every character by `map`; a byte that is not valid UTF-8 becomes U+FFFD.
template <typename Map>
std::string MapRunes(std::string_view s, Map map, char (*ascii)(char)) {
  std::string out;
  // Only a first guess: the result can be longer, since one invalid byte turns into the three
  // bytes of U+FFFD.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // ASCII goes through its own mapping and needs neither decoding nor the locale.
    if (c < 0x80) {
      out.push_back(ascii(static_cast<char>(c)));
      i++;
      continue;
    }
    size_t n;
    char32_t r = base::DecodeRune(s.substr(i), &n);
    i += n;
    locale_t loc = UnicodeLocale();
    // The error rune skips the mapping and is written out as it is.
    if (r != base::kRuneError && loc != static_cast<locale_t>(0)) {
      // Maps one character to one character, so a letter whose upper case would need two, such as
      // U+00DF, stays unchanged.
      r = static_cast<char32_t>(map(static_cast<wint_t>(r), loc));
    }
    base::AppendRune(&out, r);
  }
  return out;
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

Result<Value> Uppercase(std::span<Value> a, Budget* budget) {
  budget->ChargeScan(a[0].s.size());
  std::string out = MapRunes(a[0].s, towupper_l, AsciiUpper);
  // Checked after mapping because the length can change on the way. Lowercase does the same.
  if (out.size() > kMaxOutput) return Errorf("result exceeds the limit of %d bytes", kMaxOutput);
  return Value::String(std::move(out));
}

Result<Value> Lowercase(std::span<Value> a, Budget* budget) {
  budget->ChargeScan(a[0].s.size());
  std::string out = MapRunes(a[0].s, towlower_l, AsciiLower);
  if (out.size() > kMaxOutput) return Errorf("result exceeds the limit of %d bytes", kMaxOutput);
  return Value::String(std::move(out));
}

// Every non-overlapping `find` in `s`, left to right, replaced; an empty `find` matches at the
// start and after every character.
Result<Value> Replace(std::span<Value> a, Budget* budget) {
  // The subject comes last so that a pipeline can supply it. Match positions are collected first,
  // which lets the exact result size be checked before any output is built.
  const std::string& find = a[0].s;
  const std::string& repl = a[1].s;
  const std::string& s = a[2].s;
  std::vector<size_t> at;
  if (find.empty()) {
    for (size_t i = 0; i < s.size();) {
      at.push_back(i);
      size_t n;
      base::DecodeRune(std::string_view(s).substr(i), &n);
      i += n;
    }
    at.push_back(s.size());
  } else {
    // Resumes after the match, so "aa" is found in "aaaaa" at 0 and 2 and the last "a" remains.
    for (size_t i = s.find(find); i != std::string::npos; i = s.find(find, i + find.size())) {
      at.push_back(i);
    }
  }
  if (at.empty()) return std::move(a[2]);
  // The text outside the matches; it cannot wrap below zero because matches do not overlap.
  size_t size = s.size() - at.size() * find.size();
  // Divides instead of multiplying so that a huge match count cannot overflow, and std::min keeps
  // the subtraction from wrapping when the kept text alone is over the limit.
  if (repl.size() > 0 && at.size() > (kMaxOutput - std::min(size, kMaxOutput)) / repl.size()) {
    return Errorf("result exceeds the limit of %d bytes", kMaxOutput);
  }
  size += at.size() * repl.size();
  // Matters when `repl` is empty, since the check above is skipped then.
  if (size > kMaxOutput) return Errorf("result exceeds the limit of %d bytes", kMaxOutput);
  budget->ChargeBytes(s.size() + size);
  budget->Charge(static_cast<int64_t>(at.size()));
  std::string out;
  out.reserve(size);
  size_t last = 0;
  for (size_t i : at) {
    out.append(s, last, i - last);
    out.append(repl);
    last = i + find.size();
  }
  out.append(s, last, std::string::npos);
  return Value::String(std::move(out));
}

Result<Value> Sha256(std::span<Value> a, Budget* budget) {
  budget->ChargeBytes(a[0].s.size());
  return Value::String(HexSha256(a[0].s));
}

Result<Value> Base64(std::span<Value> a, Budget* budget) {
  // Three bytes become four; dividing first keeps the product from overflowing.
  if (a[0].s.size() / 3 * 4 > kMaxOutput) {
    return Errorf("result exceeds the limit of %d bytes", kMaxOutput);
  }
  budget->ChargeBytes(a[0].s.size() * 2);
  return Value::String(base::Base64Encode(a[0].s));
}

// Dividing two durations gives a plain count of whole units, with the remainder dropped.
int64_t SinceEpoch(std::chrono::system_clock::duration unit) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<int64_t>(now / unit);
}

Result<Value> UnixTime(std::span<Value>, Budget*) {
  return Value::String(std::to_string(SinceEpoch(std::chrono::seconds(1))));
}

Result<Value> UnixTimeMillis(std::span<Value>, Budget*) {
  return Value::String(std::to_string(SinceEpoch(std::chrono::milliseconds(1))));
}

Result<Value> Timestamp(std::span<Value> a, Budget* budget) {
  // The longest element ("January", "Wednesday", a zone name) is at most 9 times the length
  // of the layout text that asks for it.
  if (a[0].s.size() > kMaxOutput / 10) {
    return Errorf("result exceeds the limit of %d bytes", kMaxOutput);
  }
  budget->Charge(static_cast<int64_t>(a[0].s.size()) + Budget::kRandomRead);
  // The clock is read on each call, so two timestamps in one template can differ.
  return Value::String(FormatLayout(a[0].s, LocalNow()));
}

Result<Value> Uuid(std::span<Value>, Budget* budget) {
  budget->Charge(Budget::kRandomRead);
  unsigned char b[16];
  base::Status st = base::SecureRandomBytes(b, sizeof b);
  if (!st.ok()) return Errorf("failed to read random bytes: %v", st.error());
  std::string out;
  for (int i = 0; i < 16; i++) {
    // The dashes fall before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xF]);
  }
  return Value::String(std::move(out));
}

// C++ has no arrays of length zero, so this entry gives the empty spans something to point at.
constexpr Param kNone[] = {Param::kAny};  // unused entry: span of size 0 below
constexpr Param kInt[] = {Param::kInt};
constexpr Param kIntString[] = {Param::kInt, Param::kString};
constexpr Param kString[] = {Param::kString};
constexpr Param kThreeStrings[] = {Param::kString, Param::kString, Param::kString};

// The functions read their arguments by position and as .i or .s without checking, so each
// parameter list has to match what its function reads.
constexpr Function kFunctions[] = {
    {"random", kInt, false, false, Random},
    {"truncate", kIntString, false, false, Truncate},
    {"truncate_sha256", kIntString, false, false, TruncateSha256},
    {"uppercase", kString, false, false, Uppercase},
    {"lowercase", kString, false, false, Lowercase},
    {"replace", kThreeStrings, false, false, Replace},
    {"sha256", kString, false, false, Sha256},
    {"base64", kString, false, false, Base64},
    {"unix_time", std::span<const Param>(kNone, 0), false, false, UnixTime},
    {"unix_time_millis", std::span<const Param>(kNone, 0), false, false, UnixTimeMillis},
    {"timestamp", kString, false, false, Timestamp},
    {"uuid", std::span<const Param>(kNone, 0), false, false, Uuid},
};

}  // namespace

// The span points into a constant table that lives as long as the program.
std::span<const Function> UsernameFunctions() { return kFunctions; }

}  // namespace tmpl
