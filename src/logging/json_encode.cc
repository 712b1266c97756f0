/*
 * Appends values to a string as JSON. AppendJSONValue switches on the kind of value and calls
 * itself for list items and object fields, while strings go through AppendJSONString and floats
 * through AppendJSONFloat. Nothing is rolled back: when a value has no JSON form, the status says
 * so and the output keeps what came before it, so the caller must discard that part. A list of 1
 * and NaN leaves "[1,".
 */
#include "logging/json_encode.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/utf8.h"
#include "logging/text_form.h"

namespace logging {

namespace {

using Kind = Value::Kind;

// Bytes below 0x80 that go into a string literal as they are.
constexpr std::array<bool, 128> SafeTable(bool escape_html) {
  std::array<bool, 128> t{};
  // 0x7f counts as safe, since JSON demands escapes only below 0x20 and for the quote and
  // backslash.
  for (int c = 0x20; c < 0x80; c++) t[c] = true;
  t['"'] = false;
  t['\\'] = false;
  if (escape_html) {
    t['<'] = false;
    t['>'] = false;
    t['&'] = false;
  }
  return t;
}
constexpr std::array<bool, 128> kSafe = SafeTable(false);
constexpr std::array<bool, 128> kHTMLSafe = SafeTable(true);

constexpr char kHex[] = "0123456789abcdef";

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// True when some byte of `x` equals `c`.
inline bool HasByte(uint64_t x, unsigned char c) {
  // A byte equal to `c` becomes 0 in y; subtracting 1 then sets its top bit, and ~y lets that bit
  // through. The borrow may flag the byte above as well, but only after a real match, so the yes
  // or no is exact.
  const uint64_t y = x ^ (kOnes * c);
  return ((y - kOnes) & ~y & kHighs) != 0;
}

// The length of the leading run of `s` that needs no escaping, eight bytes at a time while the
// bytes are plain ASCII (>= 0x20, no quote, backslash, or with `escape_html` no <, >, &).
size_t SafePrefix(std::string_view s, bool escape_html, const std::array<bool, 128>& safe) {
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    // The same test against 0x20: 0x0a - 0x20 gives 0xea with the top bit set, while 0x41 - 0x20
    // gives 0x21 without it.
    const bool below_space = ((x - kOnes * 0x20) & ~x & kHighs) != 0;
    if ((x & kHighs) != 0 || below_space || HasByte(x, '"') || HasByte(x, '\\')) break;
    if (escape_html && (HasByte(x, '<') || HasByte(x, '>') || HasByte(x, '&'))) break;
  }
  // Handles the last few bytes, or finds the exact stop inside the block that ended the loop
  // above.
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80 &&
         safe[static_cast<unsigned char>(s[i])]) {
    i++;
  }
  return i;
}

}  // namespace

void AppendJSONString(std::string* out, std::string_view s, bool escape_html) {
  const std::array<bool, 128>& safe = escape_html ? kHTMLSafe : kSafe;
  size_t i = SafePrefix(s, escape_html, safe);
  if (i == s.size()) {
    // Nothing to escape (the usual case): one copy.
    const size_t pos = out->size();
    out->resize(pos + s.size() + 2);
    char* p = out->data() + pos;
    *p++ = '"';
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p[s.size()] = '"';
    return;
  }
  out->push_back('"');
  size_t start = 0;  // start of the run of bytes not yet copied
  // `i` begins after the prefix already checked but `start` is still 0, so that prefix goes out
  // with the first run.
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (safe[c]) {
        i++;
        continue;
      }
      out->append(s.data() + start, i - start);
      switch (c) {
        case '"':
          out->append("\\\"");
          break;
        case '\\':
          out->append("\\\\");
          break;
        case '\b':
          out->append("\\b");
          break;
        case '\f':
          out->append("\\f");
          break;
        case '\n':
          out->append("\\n");
          break;
        case '\r':
          out->append("\\r");
          break;
        case '\t':
          out->append("\\t");
          break;
        default:
          out->append("\\u00");
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 0xf]);
      }
      start = ++i;
      continue;
    }
    size_t n;
    char32_t r = base::DecodeRune(s.substr(i), &n);
    // An invalid byte decodes with length 1 and is replaced alone. A genuine U+FFFD in the input
    // takes three bytes, so it stays in the run.
    if (r == base::kRuneError && n == 1) {
      out->append(s.data() + start, i - start);
      out->append("\\ufffd");
      start = ++i;
      continue;
    }
    // JavaScript reads U+2028 and U+2029 as line ends, so they are always escaped.
    if (r == 0x2028 || r == 0x2029) {
      out->append(s.data() + start, i - start);
      out->append(r == 0x2028 ? "\\u2028" : "\\u2029");
      i += n;
      start = i;
      continue;
    }
    i += n;
  }
  out->append(s.data() + start, s.size() - start);
  out->push_back('"');
}

bool AppendJSONFloat(std::string* out, double f, bool float32) {
  // NaN and the infinities have no JSON form; nothing has been appended yet.
  if (!std::isfinite(f)) return false;
  // Plain decimals for ordinary magnitudes, exponent form for very small or large ones.
  const double abs = std::fabs(f);
  bool exp = false;
  if (abs != 0) {
    if (float32) {
      // Compared as a float, because 1e-6f widened to double is slightly below 1e-6 and would get
      // the exponent form.
      const float a32 = static_cast<float>(abs);
      exp = a32 < 1e-6f || a32 >= 1e21f;
    } else {
      exp = abs < 1e-6 || abs >= 1e21;
    }
  }
  const auto fmt = exp ? std::chars_format::scientific : std::chars_format::fixed;
  char buf[400];
  // to_chars gives the shortest digits that read back as the same value, so a float32 is narrowed
  // first: 0.1f prints as 0.1, not 0.10000000149011612.
  std::to_chars_result res = float32
                                 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(f), fmt)
                                 : std::to_chars(buf, buf + sizeof buf, f, fmt);
  size_t n = static_cast<size_t>(res.ptr - buf);
  // "e-07" becomes "e-7"; positive exponents keep their two digits ("1e+21").
  if (exp && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    n--;
  }
  out->append(buf, n);
  return true;
}

JSONStatus AppendJSONValue(std::string* out, const Value& v, bool escape_html) {
  // Enough for the longest 64-bit integer, which takes 20 characters with its sign.
  char buf[24];
  switch (v.kind()) {
    case Kind::kNil:
      out->append("null");
      return JSONStatus::kOk;
    case Kind::kBool:
      out->append(v.bool_value() ? "true" : "false");
      return JSONStatus::kOk;
    // Durations and the hex, octal and binary kinds come out as plain decimal numbers, so a hex
    // value of 255 is written 255.
    case Kind::kInt:
    case Kind::kDuration:
    case Kind::kHex:
    case Kind::kOctal:
    case Kind::kBinary: {
      auto res = std::to_chars(buf, buf + sizeof buf, v.int_value());
      out->append(buf, res.ptr);
      return JSONStatus::kOk;
    }
    case Kind::kUint: {
      auto res = std::to_chars(buf, buf + sizeof buf, v.uint_value());
      out->append(buf, res.ptr);
      return JSONStatus::kOk;
    }
    case Kind::kFloat:
      return AppendJSONFloat(out, v.float_value(), v.is_float32()) ? JSONStatus::kOk
                                                                   : JSONStatus::kUnsupportedValue;
    case Kind::kComplex:
      return JSONStatus::kUnsupportedType;
    case Kind::kString:
    case Kind::kQuote:
    case Kind::kStacktrace:
    case Kind::kError:
      AppendJSONString(out, v.text(), escape_html);
      return JSONStatus::kOk;
    case Kind::kFormat:
      AppendJSONString(out, FormatText(v), escape_html);
      return JSONStatus::kOk;
    case Kind::kList: {
      out->push_back('[');
      bool first = true;
      for (const Value& item : v.items()) {
        if (!first) out->push_back(',');
        first = false;
        JSONStatus st = AppendJSONValue(out, item, escape_html);
        if (st != JSONStatus::kOk) return st;
      }
      out->push_back(']');
      return JSONStatus::kOk;
    }
    case Kind::kObject: {
      out->push_back('{');
      bool first = true;
      for (const Field& f : v.fields()) {
        if (!first) out->push_back(',');
        first = false;
        AppendJSONString(out, f.name, escape_html);
        out->push_back(':');
        JSONStatus st = AppendJSONValue(out, f.value, escape_html);
        if (st != JSONStatus::kOk) return st;
      }
      out->push_back('}');
      return JSONStatus::kOk;
    }
  }
  return JSONStatus::kUnsupportedType;
}

}  // namespace logging
