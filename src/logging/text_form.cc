/*
 * Turns values into the text shown on a log line and escapes text for output. AppendDefaultText is
 * the common path: it picks a form by kind and calls itself, through lists, objects and formats,
 * for nested values. RenderPairValue and KeyText sit on top of it, handle the kinds that read
 * differently as a pair's value or key, and leave the rest to it. Both build text in a scratch
 * string owned by the caller, so a returned view holds only until that string changes.
 * AppendEscapedForOutput works on finished text and knows nothing of values.
 */
#include "logging/text_form.h"

#include <charconv>
#include <cmath>
#include <deque>
#include <vector>

#include "base/format.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace logging {

namespace {

using Kind = Value::Kind;

void AppendInt(std::string* out, int64_t v) {
  // The longest int64_t, -9223372036854775808, takes 20 characters. to_chars adds no terminator,
  // so the end comes from res.ptr.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, res.ptr);
}

void AppendUint(std::string* out, uint64_t v, int base = 10) {
  // Base 2 is the widest use: 64 digits for a value with its top bit set.
  char buf[72];
  auto res = std::to_chars(buf, buf + sizeof buf, v, base);
  out->append(buf, res.ptr);
}

// The %v form of a float; a 32-bit float keeps its own (shorter) digits.
void AppendFloat(std::string* out, double f, bool float32) {
  // Widening 0.1f directly would give 0.10000000149011612. Printing it as a float gives "0.1", and
  // reading that back as a double yields a number whose shortest form is "0.1" again. Infinities
  // and NaN have no digits to shorten and skip this step.
  if (float32 && std::isfinite(f)) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<float>(f));
    double widened = 0;
    std::from_chars(buf, res.ptr, widened);
    out->append(base::FormatFloatShortest(widened));
    return;
  }
  out->append(base::FormatFloatShortest(f));
}

// The C library counts non-breaking spaces, format characters (category Cf) and private-use
// characters as graphic; none of them can be told apart on a terminal, so they are escaped.
bool HasSpaceOrBreak(std::string_view s) {
  return s.find_first_of(" \t\n\r") != std::string_view::npos;
}

// "[" + elements joined by ", " + "]": integers in decimal, texts quoted, anything else in its
// default text form, quoted only when that contains white space.
void AppendList(std::string* out, const Value& v) {
  out->push_back('[');
  bool first = true;
  std::string elem;
  for (const Value& item : v.items()) {
    if (!first) out->append(", ");
    first = false;
    switch (item.kind()) {
      case Kind::kInt:
      case Kind::kHex:
      case Kind::kOctal:
      case Kind::kBinary:
        // Inside a list the hex, octal and binary kinds lose their base: Hex(255) reads 255 here,
        // but 0xff as a pair's own value.
        AppendInt(out, item.int_value());
        break;
      case Kind::kUint:
        AppendUint(out, item.uint_value());
        break;
      case Kind::kString:
      case Kind::kQuote:
        base::AppendQuoted(out, item.text());
        break;
      default:
        // The element is built apart from the list because its quoting depends on the finished
        // text. An object {k:a b} contains a space and becomes "{k:a b}" in quotes; 1.5 goes in
        // bare.
        elem.clear();
        AppendDefaultText(&elem, item);
        if (HasSpaceOrBreak(elem)) {
          base::AppendQuoted(out, elem);
        } else {
          out->append(elem);
        }
    }
  }
  out->push_back(']');
}

// Appends the fraction of v / 10^prec without trailing zeros (and without the point when it is
// zero); returns v / 10^prec.
uint64_t AppendFraction(std::string* out, uint64_t v, int prec) {
  // The callers pass a prec of at most 9, which bounds the digits stored.
  char digits[16];
  int n = 0;
  bool print = false;
  for (int i = 0; i < prec; i++) {
    int digit = static_cast<int>(v % 10);
    // Stays true from the first non-zero digit on, so trailing zeros are dropped but inner ones
    // are kept. For v = 1200000 and prec 6, five zeros are skipped, 2 is stored, and 1 remains as
    // the whole part.
    print = print || digit != 0;
    if (print) digits[n++] = static_cast<char>('0' + digit);
    v /= 10;
  }
  // digits hold the fraction from its last digit to its first; the integer part comes before it.
  std::string frac;
  if (print) {
    frac.push_back('.');
    for (int i = n - 1; i >= 0; i--) frac.push_back(digits[i]);
  }
  out->append(frac);
  return v;
}

}  // namespace

void AppendDuration(std::string* out, int64_t nanos) {
  uint64_t u = static_cast<uint64_t>(nanos);
  const bool neg = nanos < 0;
  // Negating as unsigned is defined even for the smallest int64_t, whose magnitude of 2^63 does
  // not fit in the signed type.
  if (neg) u = -u;
  std::string s;
  // Below one second a single unit is chosen by size, so 1500 reads "1.5µs". From one second on,
  // the text is split into hours, minutes and seconds.
  if (u < 1000000000ULL) {
    if (u == 0) {
      out->append("0s");
      return;
    }
    int prec;
    std::string_view unit;
    if (u < 1000) {
      prec = 0;
      unit = "ns";
    } else if (u < 1000000) {
      prec = 3;
      unit = "\xc2\xb5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string frac;
    uint64_t whole = AppendFraction(&frac, u, prec);
    AppendUint(&s, whole);
    s += frac;
    s += unit;
  } else {
    // The fraction is split off first but written last, since the whole seconds it leaves must
    // still be divided up. For 3723.005 s, secs is 3723, giving 1 hour, 2 minutes and 3 seconds:
    // "1h2m3.005s".
    std::string frac;
    uint64_t secs = AppendFraction(&frac, u, 9);
    const uint64_t hours = secs / 3600;
    const uint64_t minutes = secs / 60 % 60;
    if (hours > 0) {
      AppendUint(&s, hours);
      s += 'h';
    }
    // Tests the total, not the minutes, so an exact two hours keeps its zero minutes: "2h0m0s".
    if (secs >= 60) {
      AppendUint(&s, minutes);
      s += 'm';
    }
    AppendUint(&s, secs % 60);
    s += frac;
    s += 's';
  }
  if (neg) out->push_back('-');
  out->append(s);
}

std::string FormatText(const Value& v) {
  std::span<const Value> items = v.items();
  // Item 0 is the format and the others are its operands. Without this return, items.size() - 1
  // would wrap round and subspan(1) would be out of range.
  if (items.empty()) return {};
  // Operands without a printf form of their own go in as their default text.
  std::deque<std::string> texts;
  std::vector<base::FmtArg> args;
  args.reserve(items.size() - 1);
  for (const Value& item : items.subspan(1)) {
    switch (item.kind()) {
      case Kind::kNil:
        args.emplace_back(nullptr);
        break;
      case Kind::kBool:
        args.emplace_back(item.bool_value());
        break;
      case Kind::kInt:
      case Kind::kHex:
      case Kind::kOctal:
      case Kind::kBinary:
        // These kinds go in as plain integers, so the verb decides the base: Hex(16) under %v
        // reads 16.
        args.emplace_back(static_cast<long long>(item.int_value()));
        break;
      case Kind::kUint:
        args.emplace_back(static_cast<unsigned long long>(item.uint_value()));
        break;
      case Kind::kFloat:
        if (item.is_float32()) {
          args.emplace_back(static_cast<float>(item.float_value()));
        } else {
          args.emplace_back(item.float_value());
        }
        break;
      case Kind::kString:
      case Kind::kQuote:
      case Kind::kStacktrace:
        args.emplace_back(item.text());
        break;
      case Kind::kError:
        args.emplace_back(*item.error());
        break;
      default:
        // Growing a deque at its end leaves existing elements in place, so views of earlier texts
        // stay valid. A vector could move its strings and leave those views dangling.
        texts.emplace_back();
        AppendDefaultText(&texts.back(), item);
        args.emplace_back(std::string_view(texts.back()));
    }
  }
  std::string format;
  if (items[0].kind() == Kind::kString) {
    format = std::string(items[0].text());
  } else {
    AppendDefaultText(&format, items[0]);
  }
  return base::FormatV(format, args);
}

void AppendDefaultText(std::string* out, const Value& v) {
  switch (v.kind()) {
    case Kind::kNil:
      out->append("<nil>");
      return;
    case Kind::kBool:
      out->append(v.bool_value() ? "true" : "false");
      return;
    case Kind::kInt:
    case Kind::kHex:
    case Kind::kOctal:
    case Kind::kBinary:
      AppendInt(out, v.int_value());
      return;
    case Kind::kUint:
      AppendUint(out, v.uint_value());
      return;
    case Kind::kFloat:
      AppendFloat(out, v.float_value(), v.is_float32());
      return;
    case Kind::kComplex: {
      out->push_back('(');
      AppendFloat(out, v.float_value(), v.is_float32());
      double im = v.imag_value();
      // A negative part brings its own minus sign, so only the others need a plus: 2 gives
      // "(1+2i)" and -2 gives "(1-2i)". The sign bit makes negative zero count as negative; NaN
      // gets its plus from the next test.
      if (!(im < 0) && !std::isnan(im) && !std::signbit(im)) out->push_back('+');
      if (std::isnan(im)) out->push_back('+');
      AppendFloat(out, im, v.is_float32());
      out->append("i)");
      return;
    }
    case Kind::kString:
    case Kind::kQuote:
    case Kind::kStacktrace:
    case Kind::kError:
      out->append(v.text());
      return;
    case Kind::kDuration:
      AppendDuration(out, v.int_value());
      return;
    case Kind::kFormat:
      // FormatText calls back here for operands such as lists or nested formats, so the two
      // recurse together.
      out->append(FormatText(v));
      return;
    case Kind::kList:
      AppendList(out, v);
      return;
    case Kind::kObject: {
      out->push_back('{');
      bool first = true;
      // Names and values are written without quotes or escaping, so a space within a value looks
      // the same as the one between fields.
      for (const Field& f : v.fields()) {
        if (!first) out->push_back(' ');
        first = false;
        out->append(f.name);
        out->push_back(':');
        AppendDefaultText(out, f.value);
      }
      out->push_back('}');
      return;
    }
  }
}

// The view may borrow from the key or from scratch, so both must outlive its use. Text kinds leave
// scratch untouched.
std::string_view KeyText(const Value& key, std::string* scratch) {
  switch (key.kind()) {
    case Kind::kString:
    case Kind::kQuote:
    case Kind::kStacktrace:
      return key.text();
    default:
      scratch->clear();
      AppendDefaultText(scratch, key);
      return *scratch;
  }
}

// Sets raw for text that already carries its own quotes, such as lists and kQuote values; quoting
// it again would spoil it.
TextValue RenderPairValue(const Value& v, std::string* scratch) {
  scratch->clear();
  switch (v.kind()) {
    case Kind::kString:
      // Shown as a pair of quotes, so that an empty string is visible after its key.
      if (v.text().empty()) return {"\"\"", true};
      return {v.text(), false};
    case Kind::kHex:
      scratch->append("0x");
      // The cast shows a negative number as its 64-bit two's complement: Hex(-1) reads
      // 0xffffffffffffffff.
      AppendUint(scratch, static_cast<uint64_t>(v.int_value()), 16);
      return {*scratch, false};
    case Kind::kOctal:
      scratch->append("0");
      AppendUint(scratch, static_cast<uint64_t>(v.int_value()), 8);
      return {*scratch, false};
    case Kind::kBinary:
      scratch->append("0b");
      AppendUint(scratch, static_cast<uint64_t>(v.int_value()), 2);
      return {*scratch, false};
    case Kind::kQuote:
      base::AppendQuoted(scratch, v.text());
      return {*scratch, true};
    case Kind::kList:
      AppendList(scratch, v);
      return {*scratch, true};
    default:
      AppendDefaultText(scratch, v);
      return {*scratch, false};
  }
}

void AppendEscapedForOutput(std::string* out, std::string_view s, bool escape_quotes) {
  // The common case: nothing to escape, so the value goes out as it is (an invalid byte counts
  // as U+FFFD, which is printable).
  bool plain = true;
  for (size_t i = 0; i < s.size() && plain;) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // A double quote ends the plain scan even when escape_quotes is false; the second pass then
      // copies it through unchanged.
      plain = c >= 0x20 && c < 0x7f && c != '"';
      i++;
      continue;
    }
    size_t n;
    char32_t r = base::DecodeRune(s.substr(i), &n);
    plain = base::IsPrint(r);
    i += n;
  }
  if (plain) {
    out->append(s);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < s.size();) {
    size_t n;
    char32_t r = base::DecodeRune(s.substr(i), &n);
    if (r == '"') {
      out->append(escape_quotes ? "\\\"" : "\"");
    } else if (base::IsPrint(r)) {
      // An invalid byte decodes as U+FFFD and is written as that character's UTF-8 form.
      if (r == base::kRuneError && n == 1) {
        base::AppendRune(out, r);
      } else {
        out->append(s.substr(i, n));
      }
    } else {
      switch (r) {
        case '\a':
          out->append("\\a");
          break;
        case '\b':
          out->append("\\b");
          break;
        case '\t':
          out->append("\\t");
          break;
        case '\n':
          out->append("\\n");
          break;
        case '\v':
          out->append("\\v");
          break;
        case '\f':
          out->append("\\f");
          break;
        case '\r':
          out->append("\\r");
          break;
        default:
          if (r < 0x20) {
            out->append("\\x");
            out->push_back(kHex[r >> 4]);
            out->push_back(kHex[r & 0xf]);
          } else if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) {
            out->append("\\ufffd");
          } else if (r <= 0xFFFF) {
            out->append("\\u");
            for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kHex[(r >> shift) & 0xf]);
          } else {
            out->append("\\U");
            // Eight digits for characters above U+FFFF: U+E0001 becomes \U000e0001.
            for (int shift = 28; shift >= 0; shift -= 4) out->push_back(kHex[(r >> shift) & 0xf]);
          }
      }
    }
    i += n;
  }
}

}  // namespace logging
