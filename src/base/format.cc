/*
 * Formats text by the rules of Go's fmt, from a format string and a span of typed operands.
 * Printer::Run scans the format, gathers one directive's flags, width and precision in fl_, and
 * passes the next operand to PrintArg, which picks a printing method by the operand's type.
 * Mistakes in a format do not stop the work: they are written into the output as notes that start
 * with "%!". FormatV, AppendFormatV and ErrorfV each run a fresh Printer and differ in the size
 * limit and in whether "%w" operands are collected.
 */
#include "base/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/quote.h"
#include "base/utf8.h"

namespace base {
namespace {

// ParseNum tests this bound before it adds a digit, so a literal 1000000 can still grow to
// 10000009, which fits an int.
constexpr int kMaxWidthOrPrec = 1000000;
// Index 16 holds the letter of the hex prefix, so digits[16] gives "x" or "X" to match the case of
// the digits.
constexpr char kLowerDigits[] = "0123456789abcdefx";
constexpr char kUpperDigits[] = "0123456789ABCDEFX";

struct Flags {
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool plus_v = false;   // %+v: field names in records
  bool sharp_v = false;  // %#v: Go-syntax form
  bool has_width = false;
  bool has_prec = false;
  int width = 0;
  int prec = 0;
};

// Ends only because DecodeRune must report a length of at least 1 for non-empty input.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); n++) {
    size_t k;
    DecodeRune(s.substr(i), &k);
    i += k;
  }
  return n;
}

// The quoted form of one character: 'x', '\n', '\'' ...
std::string QuoteRune(char32_t r, bool ascii_only) {
  // Surrogates and values past the Unicode range have no valid UTF-8 form, so they are replaced
  // before encoding.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  // Quote escapes for double quotes, where the needs of ' and \" are the other way round, so both
  // are settled here first.
  if (r == '\'') return "'\\''";
  if (r == '"') return "'\"'";
  std::string one;
  AppendRune(&one, r);
  std::string q = ascii_only ? QuoteASCII(one) : Quote(one);
  // Swaps the surrounding double quotes for single ones.
  return "'" + q.substr(1, q.size() - 2) + "'";
}

// True when `s` can be written between back quotes unchanged.
bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n;
    char32_t r = DecodeRune(s.substr(i), &n);
    // The length tells a broken byte from a real U+FFFD, which takes three bytes in UTF-8.
    if (r == kRuneError && n == 1) return false;
    i += n;
    if (r == '`' || r == 0xFEFF) return false;
    // Tab is the one control character below the space that passes; a newline forces the escaped
    // form.
    if ((r < ' ' && r != '\t') || r == 0x7F) return false;
  }
  return true;
}

// Holds the state of one formatting run. The operand position, the reordered mark and the overflow
// mark are not reset by Run, so a Printer serves a single call. The operands and the output string
// belong to the caller and must outlive it.
class Printer {
 public:
  Printer(std::span<const FmtArg> args, std::vector<const Error*>* wrapped, std::string* out,
          size_t limit)
      : args_(args), wrapped_(wrapped), out_(*out), limit_(limit) {}

  // Formats into the output; false when the limit was passed.
  bool Run(std::string_view format);

 private:
  // Compares the whole output, including text that was there before the run. It is asked between
  // steps, not at each append, so the output can end up past the limit; once set, the overflow
  // mark stays.
  bool Full() {
    if (out_.size() > limit_) overflow_ = true;
    return overflow_;
  }
  void WritePadding(size_t n);
  void Pad(std::string_view s);  // width counted in characters
  void BadVerb(char32_t verb, const FmtArg& a);
  void PrintArg(const FmtArg& a, char32_t verb);
  void FmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, const char* digits);
  void PrintInteger(uint64_t v, bool is_signed, char32_t verb, const FmtArg& a);
  void FmtC(uint64_t c);
  void FmtQc(uint64_t c);
  void FmtUnicode(uint64_t u);
  void PrintFloat(double v, char32_t verb, const FmtArg& a);
  void FmtFloat(double v, char verb, int prec);
  void PrintString(std::string_view s, char32_t verb, const FmtArg& a);
  void FmtS(std::string_view s);
  void FmtSx(std::string_view s, const char* digits);
  void FmtQ(std::string_view s);
  void PrintBytes(std::string_view s, char32_t verb, const FmtArg& a);
  void PrintStruct(const FmtArg& a, char32_t verb);
  void ArgNumber(std::string_view f, size_t* i, bool* after_index);
  bool IntFromArg(int* out);

  std::span<const FmtArg> args_;
  // Receives the operands printed by "%w"; null when the caller does not want them.
  std::vector<const Error*>* wrapped_;
  std::string& out_;
  size_t limit_;
  bool overflow_ = false;
  Flags fl_;
  // Index of the operand the next directive or '*' will take.
  size_t arg_ = 0;
  // Set once a "[n]" is met; it turns off the report of unused operands.
  bool reordered_ = false;
  // Reset for each directive; when false, the directive prints as BADINDEX and takes no operand
  // for its verb.
  bool good_arg_num_ = true;
};

void Printer::WritePadding(size_t n) {
  if (n == 0) return;
  // Tested before appending, since a width can ask for millions of characters at once.
  if (out_.size() + n > limit_) {
    overflow_ = true;
    return;
  }
  // Zeros are used only on the left; after the text they would change a number's value.
  out_.append(n, fl_.zero && !fl_.minus ? '0' : ' ');
}

void Printer::Pad(std::string_view s) {
  size_t runes = fl_.has_width ? RuneCount(s) : 0;
  if (!fl_.has_width || static_cast<size_t>(fl_.width) <= runes) {
    out_.append(s);
    return;
  }
  // Counted in characters, not bytes: a two-byte "é" with width 3 gets two spaces.
  size_t pad = static_cast<size_t>(fl_.width) - runes;
  if (fl_.minus) {
    out_.append(s);
    WritePadding(pad);
  } else {
    WritePadding(pad);
    out_.append(s);
  }
}

// "%!verb(type=value)", the value printed by %v under the flags in force.
void Printer::BadVerb(char32_t verb, const FmtArg& a) {
  out_.append("%!");
  AppendRune(&out_, verb);
  out_.push_back('(');
  if (a.type() == FmtArg::Type::kNil) {
    out_.append("<nil>");
  } else {
    out_.append(a.type_name());
    out_.push_back('=');
    // Each operand type accepts 'v', so this cannot lead back into BadVerb.
    PrintArg(a, 'v');
  }
  out_.push_back(')');
}

// Builds the number backwards, lowest digit first, then zeros, prefix and sign, and reverses it at
// the end. For -7 under "%03d" the precision becomes 2, the string grows "7", "70", "70-" and
// comes out as "-07".
void Printer::FmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, const char* digits) {
  bool negative = is_signed && static_cast<int64_t>(u) < 0;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude 2^63 has
  // no signed form.
  if (negative) u = ~u + 1;
  // Two ways to ask for leading zeros: %.3d or %03d; with both, the zero flag is ignored.
  size_t prec = 0;
  if (fl_.has_prec) {
    prec = static_cast<size_t>(fl_.prec);
    // An explicit zero precision prints the value 0 as nothing but its width, in spaces: "%3.0d"
    // gives three of them.
    if (prec == 0 && u == 0) {
      bool zero = fl_.zero;
      fl_.zero = false;
      if (fl_.has_width) WritePadding(static_cast<size_t>(fl_.width));
      fl_.zero = zero;
      return;
    }
  } else if (fl_.zero && !fl_.minus && fl_.has_width) {
    prec = static_cast<size_t>(fl_.width);
    if (negative || fl_.plus || fl_.space) prec--;  // room for the sign
  }
  std::string s;
  s.reserve(std::max<size_t>(prec, 24) + 4);
  do {
    s.push_back(digits[u % static_cast<uint64_t>(base)]);
    u /= static_cast<uint64_t>(base);
  } while (u != 0);
  while (s.size() < prec) s.push_back('0');
  // Prefixes go in reversed too: 255 in hex is "ff", then "ffx0", which turns into "0xff". Octal
  // adds a zero only if the precision has not already put one in front.
  if (fl_.sharp) {
    switch (base) {
      case 2:
        s.append("b0");
        break;
      case 8:
        if (s.back() != '0') s.push_back('0');
        break;
      case 16:
        s.push_back(digits[16]);
        s.push_back('0');
        break;
    }
  }
  if (verb == 'O') s.append("o0");
  if (negative)
    s.push_back('-');
  else if (fl_.plus)
    s.push_back('+');
  else if (fl_.space)
    s.push_back(' ');
  std::reverse(s.begin(), s.end());
  bool zero = fl_.zero;
  // Any wanted zeros are already in the digits, so Pad must fill with spaces; the flag is put back
  // for the next element of a list or struct.
  fl_.zero = false;
  Pad(s);
  fl_.zero = zero;
}

void Printer::FmtC(uint64_t c) {
  // Negative integers arrive here as huge unsigned values, so they become the error character as
  // well.
  char32_t r = c > 0x10FFFF ? kRuneError : static_cast<char32_t>(c);
  std::string s;
  AppendRune(&s, r);
  Pad(s);
}

void Printer::FmtQc(uint64_t c) {
  char32_t r = c > 0x10FFFF ? kRuneError : static_cast<char32_t>(c);
  if (fl_.sharp && IsPrint(r)) {
    std::string s = "'";
    AppendRune(&s, r);
    s.push_back('\'');
    Pad(s);
    return;
  }
  Pad(QuoteRune(r, fl_.plus));
}

// Pads to at least four hex digits: 0x41 is collected as "14", filled to "1400" and reversed to
// "0041", giving "U+0041". With '#' a printable character follows in single quotes.
void Printer::FmtUnicode(uint64_t u) {
  int prec = 4;
  if (fl_.has_prec && fl_.prec > 4) prec = fl_.prec;
  std::string hex;
  uint64_t v = u;
  do {
    hex.push_back(kUpperDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  while (hex.size() < static_cast<size_t>(prec)) hex.push_back('0');
  std::reverse(hex.begin(), hex.end());
  std::string s = "U+" + hex;
  if (fl_.sharp && u <= 0x10FFFF && IsPrint(static_cast<char32_t>(u))) {
    s.append(" '");
    AppendRune(&s, static_cast<char32_t>(u));
    s.push_back('\'');
  }
  bool zero = fl_.zero;
  fl_.zero = false;
  Pad(s);
  fl_.zero = zero;
}

void Printer::PrintInteger(uint64_t v, bool is_signed, char32_t verb, const FmtArg& a) {
  switch (verb) {
    case 'v':
      // Run has moved '#' into sharp_v, so it is switched on for this one call to get the "0x"
      // prefix, then restored.
      if (fl_.sharp_v && !is_signed) {
        bool sharp = fl_.sharp;
        fl_.sharp = true;
        FmtInteger(v, 16, false, verb, kLowerDigits);
        fl_.sharp = sharp;
      } else {
        FmtInteger(v, 10, is_signed, verb, kLowerDigits);
      }
      return;
    case 'd':
      FmtInteger(v, 10, is_signed, verb, kLowerDigits);
      return;
    case 'b':
      FmtInteger(v, 2, is_signed, verb, kLowerDigits);
      return;
    case 'o':
    case 'O':
      FmtInteger(v, 8, is_signed, verb, kLowerDigits);
      return;
    case 'x':
      FmtInteger(v, 16, is_signed, verb, kLowerDigits);
      return;
    case 'X':
      FmtInteger(v, 16, is_signed, verb, kUpperDigits);
      return;
    case 'c':
      FmtC(v);
      return;
    case 'q':
      FmtQc(v);
      return;
    case 'U':
      FmtUnicode(v);
      return;
    default:
      BadVerb(verb, a);
      return;
  }
}

// Mantissa and binary exponent of a finite double as Go's strconv sees them: the value is
// mant * 2^(exp - 52), with the implicit bit set for normal numbers.
void Decompose(double v, uint64_t* mant, int* exp) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  int e = static_cast<int>((bits >> 52) & 0x7FF);
  *mant = bits & ((uint64_t{1} << 52) - 1);
  // A zero exponent field marks zero and subnormals: they have no implicit bit and share the
  // exponent of the smallest normal number, -1022.
  if (e == 0)
    e++;
  else
    *mant |= uint64_t{1} << 52;
  *exp = e - 1023;
}

// %b of a float: decimal mantissa and binary exponent, "4503599627370496p-52".
std::string FloatBinary(double v) {
  uint64_t mant;
  int exp;
  Decompose(v, &mant, &exp);
  exp -= 52;
  // signbit, unlike a comparison with 0, keeps the sign of negative zero.
  std::string s = std::signbit(v) ? "-" : "";
  s += std::to_string(mant) + "p" + (exp >= 0 ? "+" : "") + std::to_string(exp);
  return s;
}

// %x / %X of a float: "-0x1.23abcp+20", the mantissa normalised to a leading 1, the exponent
// with at least two digits; prec < 0 gives the shortest exact form.
std::string FloatHex(double v, int prec, bool upper) {
  uint64_t mant;
  int exp;
  Decompose(v, &mant, &exp);
  // Decompose reports -1022 for zero; without this line zero would print with that exponent.
  if (mant == 0) exp = 0;
  // Puts the leading bit of a normal number at bit 60, with 15 hex digits below it. Only
  // subnormals need the loop that follows.
  mant <<= 60 - 52;
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    exp--;
  }
  // Rounds to prec digits, with exact ties going to even. For 1.5 and prec 0, extra is 1<<59,
  // exactly half, and the kept digit 1 is odd, so it rises to 2. That sets bit 61, so the mantissa
  // is halved and the exponent raised: "0x1p+01".
  if (prec >= 0 && prec < 15) {
    unsigned shift = static_cast<unsigned>(prec * 4);
    uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) mant++;
    mant <<= 60 - shift;
    if (mant & (uint64_t{1} << 61)) {
      mant >>= 1;
      exp++;
    }
  }
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string s = std::signbit(v) ? "-" : "";
  s.push_back('0');
  s.push_back(upper ? 'X' : 'x');
  s.push_back(static_cast<char>('0' + ((mant >> 60) & 1)));
  // Pushes the printed leading bit out of the word and brings the next hex digit to bits 60 to 63,
  // where the loops read it.
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    s.push_back('.');
    while (mant != 0) {
      s.push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  } else if (prec > 0) {
    s.push_back('.');
    for (int i = 0; i < prec; i++) {
      s.push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  }
  s.push_back(upper ? 'P' : 'p');
  s.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10) s.push_back('0');
  s += std::to_string(exp);
  return s;
}

// The C library's rendering of %e, %f or %g with an explicit precision; it agrees with Go's
// for these verbs (exact decimal expansion, two-digit exponents, %g without trailing zeros).
std::string CFloat(double v, char verb, int prec) {
  char f[8] = {'%', '.', '*', verb, 0};
  // The first call only measures; the second writes the text, its final null landing on the
  // string's own terminator.
  int n = std::snprintf(nullptr, 0, f, prec, v);
  std::string s(static_cast<size_t>(n), '\0');
  std::snprintf(s.data(), s.size() + 1, f, prec, v);
  return s;
}

// Formats a float as Go's fmt does for verb (one of b e E f F g G x X) with precision prec
// (-1: shortest), then applies sign, '#', zero padding and width.
void Printer::FmtFloat(double v, char verb, int prec) {
  // A precision written in the format overrides the verb's default.
  if (fl_.has_prec) prec = fl_.prec;
  std::string num;  // always starts with a sign
  if (std::isnan(v)) {
    num = "+NaN";
  } else if (std::isinf(v)) {
    num = v > 0 ? "+Inf" : "-Inf";
  } else {
    std::string body;
    switch (verb) {
      case 'b':
        body = FloatBinary(v);
        break;
      case 'x':
      case 'X':
        body = FloatHex(v, prec, verb == 'X');
        break;
      case 'g':
      case 'G':
        if (prec < 0) {
          body = FormatFloatShortest(v);
          if (verb == 'G')
            for (char& c : body)
              if (c == 'e') c = 'E';
        } else {
          body = CFloat(v, verb, prec == 0 ? 1 : prec);
        }
        break;
      default:
        body = CFloat(v, verb == 'F' ? 'f' : verb, prec < 0 ? 6 : prec);
    }
    // From here on num[0] is the sign and num[1] the first character of the value; the steps below
    // depend on that.
    if (body[0] == '-' || body[0] == '+')
      num = body;
    else
      num = "+" + body;
  }
  if (fl_.space && num[0] == '+' && !fl_.plus) num[0] = ' ';
  if (num[1] == 'I' || num[1] == 'N') {
    // Not numbers: never zero-padded; NaN carries a sign only when one is asked for.
    bool zero = fl_.zero;
    fl_.zero = false;
    if (num[1] == 'N' && !fl_.space && !fl_.plus) num.erase(0, 1);
    Pad(num);
    fl_.zero = zero;
    return;
  }
  if (fl_.sharp && verb != 'b') {
    // '#' keeps the decimal point and, for %g and %x, trailing zeros up to the precision.
    int digits = 0;
    if (verb == 'g' || verb == 'G' || verb == 'x' || verb == 'X') digits = prec < 0 ? 6 : prec;
    std::string tail;
    bool has_point = false;
    bool saw_nonzero = false;
    // Counts down the significant digits already present and cuts off the exponent, so that zeros
    // can go before it. In hex an 'e' is a digit, so only 'p' ends the scan there. "%#g" of 1.5
    // starts at 6, drops to 4 after two digits, and gives "1.50000".
    for (size_t i = 1; i < num.size(); i++) {
      char c = num[i];
      if (c == '.') {
        has_point = true;
      } else if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(i);
        num.resize(i);
        break;
      } else {
        if (c != '0') saw_nonzero = true;
        if (saw_nonzero) digits--;
      }
    }
    if (!has_point) {
      // A lone 0 never counts as a nonzero digit but still fills one place, so "%#g" of 0 gives
      // "0.00000".
      if (num.size() == 2 && num[1] == '0') digits--;
      num.push_back('.');
    }
    if (digits > 0) num.append(static_cast<size_t>(digits), '0');
    num += tail;
  }
  if (fl_.plus || num[0] != '+') {
    // Zeros belong between sign and digits: -1.5 under "%06.1f" writes "-", two zeros, then "1.5",
    // giving "-001.5". Passing it to Pad would put them before the sign.
    if (fl_.zero && !fl_.minus && fl_.has_width && static_cast<size_t>(fl_.width) > num.size()) {
      out_.push_back(num[0]);
      WritePadding(static_cast<size_t>(fl_.width) - num.size());
      out_.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  // Nobody asked for a sign on this positive value, so the '+' is dropped.
  Pad(std::string_view(num).substr(1));
}

void Printer::PrintFloat(double v, char32_t verb, const FmtArg& a) {
  switch (verb) {
    case 'v':
      FmtFloat(v, 'g', -1);
      return;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
      FmtFloat(v, static_cast<char>(verb), -1);
      return;
    case 'f':
    case 'e':
    case 'E':
    case 'F':
      FmtFloat(v, static_cast<char>(verb), 6);
      return;
    default:
      BadVerb(verb, a);
      return;
  }
}

// The first `prec` characters of `s`.
std::string_view TruncateRunes(std::string_view s, int prec) {
  size_t i = 0;
  for (int n = 0; n < prec && i < s.size(); n++) {
    size_t k;
    DecodeRune(s.substr(i), &k);
    i += k;
  }
  return s.substr(0, i);
}

void Printer::FmtS(std::string_view s) { Pad(fl_.has_prec ? TruncateRunes(s, fl_.prec) : s); }

void Printer::FmtSx(std::string_view s, const char* digits) {
  // Precision limits the input bytes, not the hex digits: "%.2x" of "abc" gives "6162".
  size_t length = s.size();
  if (fl_.has_prec && static_cast<size_t>(fl_.prec) < length)
    length = static_cast<size_t>(fl_.prec);
  size_t width = 2 * length;
  if (width == 0) {
    if (fl_.has_width) WritePadding(static_cast<size_t>(fl_.width));
    return;
  }
  // Works out the final length before writing, so left padding can go first. Two bytes under "%
  // #x" need 4 digits, doubled to 8 for the prefixes, plus 1 space: 9, as in "0x61 0x62".
  if (fl_.space) {
    if (fl_.sharp) width *= 2;
    width += length - 1;
  } else if (fl_.sharp) {
    width += 2;
  }
  size_t pad = fl_.has_width && static_cast<size_t>(fl_.width) > width
                   ? static_cast<size_t>(fl_.width) - width
                   : 0;
  if (!fl_.minus) WritePadding(pad);
  if (overflow_) return;
  for (size_t i = 0; i < length; i++) {
    if (fl_.space && i > 0) out_.push_back(' ');
    if (fl_.sharp && (fl_.space || i == 0)) {
      out_.push_back('0');
      out_.push_back(digits[16]);
    }
    auto b = static_cast<unsigned char>(s[i]);
    out_.push_back(digits[b >> 4]);
    out_.push_back(digits[b & 0xF]);
  }
  if (fl_.minus) WritePadding(pad);
}

void Printer::FmtQ(std::string_view s) {
  // Cutting before quoting means that an escape sequence is never split.
  if (fl_.has_prec) s = TruncateRunes(s, fl_.prec);
  if (fl_.sharp && CanBackquote(s)) {
    Pad("`" + std::string(s) + "`");
    return;
  }
  Pad(fl_.plus ? QuoteASCII(s) : Quote(s));
}

void Printer::PrintString(std::string_view s, char32_t verb, const FmtArg& a) {
  switch (verb) {
    case 'v':
      if (fl_.sharp_v)
        FmtQ(s);
      else
        FmtS(s);
      return;
    case 's':
      FmtS(s);
      return;
    case 'x':
      FmtSx(s, kLowerDigits);
      return;
    case 'X':
      FmtSx(s, kUpperDigits);
      return;
    case 'q':
      FmtQ(s);
      return;
    default:
      BadVerb(verb, a);
      return;
  }
}

void Printer::PrintBytes(std::string_view s, char32_t verb, const FmtArg& a) {
  if (verb == 'v' || verb == 'd') {
    // Width applies to each number, not to the list: bytes 1 and 2 under "%3d" give "[  1   2]".
    out_.push_back('[');
    for (size_t i = 0; i < s.size() && !Full(); i++) {
      if (i) out_.push_back(' ');
      FmtInteger(static_cast<unsigned char>(s[i]), 10, false, verb, kLowerDigits);
    }
    out_.push_back(']');
    return;
  }
  if (verb == 's' || verb == 'q' || verb == 'x' || verb == 'X') {
    PrintString(s, verb, a);
    return;
  }
  BadVerb(verb, a);
}

void Printer::PrintStruct(const FmtArg& a, char32_t verb) {
  if (fl_.sharp_v) out_.append(a.type_name());
  out_.push_back('{');
  std::span<const FmtArg> fields = a.fields();
  for (size_t i = 0; i < fields.size() && !Full(); i++) {
    if (i > 0) out_.append(fl_.sharp_v ? ", " : " ");
    // Names are looked up by position, so field_names() needs an entry for each field.
    if (fl_.plus_v || fl_.sharp_v) out_.append(a.field_names()[i]).push_back(':');
    // Fields share the verb and flags of the whole struct, and a nested struct recurses through
    // here.
    PrintArg(fields[i], verb);
  }
  out_.push_back('}');
}

void Printer::PrintArg(const FmtArg& a, char32_t verb) {
  if (a.type() == FmtArg::Type::kNil) {
    if (verb == 'T' || verb == 'v')
      Pad("<nil>");
    else
      BadVerb(verb, a);
    return;
  }
  // Handled before the type switch, so 'T' works for any operand that is not nil.
  if (verb == 'T') {
    FmtS(a.type_name());
    return;
  }
  switch (a.type()) {
    case FmtArg::Type::kNil:
      return;
    case FmtArg::Type::kBool:
      if (verb == 'v' || verb == 't')
        Pad(a.boolean() ? "true" : "false");
      else
        BadVerb(verb, a);
      return;
    case FmtArg::Type::kInt:
      PrintInteger(static_cast<uint64_t>(a.int_value()), true, verb, a);
      return;
    case FmtArg::Type::kUint:
      PrintInteger(a.uint_value(), false, verb, a);
      return;
    case FmtArg::Type::kFloat:
      PrintFloat(a.float_value(), verb, a);
      return;
    case FmtArg::Type::kString:
      PrintString(a.text(), verb, a);
      return;
    case FmtArg::Type::kBytes:
      PrintBytes(a.text(), verb, a);
      return;
    case FmtArg::Type::kError:
      // An error prints as its text; "%w" is the text too (Errorf records the cause).
      if (verb == 'w') {
        // Stores a pointer to the operand's error, not a copy, so it must be used while the
        // operands are alive.
        if (wrapped_ != nullptr) wrapped_->push_back(a.error());
        FmtS(a.text());
        return;
      }
      PrintString(a.text(), verb, a);
      return;
    case FmtArg::Type::kStruct:
      PrintStruct(a, verb);
      return;
  }
}

// Reads "[n]" at *i: selects operand n-1, or marks the index bad.
void Printer::ArgNumber(std::string_view f, size_t* i, bool* after_index) {
  *after_index = false;
  if (*i >= f.size() || f[*i] != '[') return;
  reordered_ = true;
  std::string_view rest = f.substr(*i);
  // The shortest usable index, "[1]", has three characters.
  size_t close = rest.size() >= 3 ? rest.find(']', 1) : std::string_view::npos;
  if (close == std::string_view::npos) {
    *i += 1;
    good_arg_num_ = false;
    return;
  }
  long long n = 0;
  // Rejects an empty "[]".
  bool ok = close > 1;
  for (size_t k = 1; k < close && ok; k++) {
    if (rest[k] < '0' || rest[k] > '9' || n > kMaxWidthOrPrec)
      ok = false;
    else
      n = n * 10 + (rest[k] - '0');
  }
  *i += close + 1;
  // Indexes count from 1: "[2]" with three operands sets arg_ to 1, and the next directive carries
  // on from there.
  if (ok && n >= 1 && static_cast<size_t>(n) <= args_.size()) {
    arg_ = static_cast<size_t>(n - 1);
    *after_index = true;
    return;
  }
  // A well-formed index that is out of range still counts as read, which keeps Run from looking
  // for another before the verb.
  good_arg_num_ = false;
  *after_index = ok;
}

bool Printer::IntFromArg(int* out) {
  *out = 0;
  if (arg_ >= args_.size()) return false;
  // The operand is used up even when its type or range is wrong, so the verb moves on to the one
  // after it.
  const FmtArg& a = args_[arg_++];
  if (a.type() == FmtArg::Type::kInt) {
    if (a.int_value() > kMaxWidthOrPrec || a.int_value() < -kMaxWidthOrPrec) return false;
    *out = static_cast<int>(a.int_value());
    return true;
  }
  if (a.type() == FmtArg::Type::kUint) {
    if (a.uint_value() > static_cast<uint64_t>(kMaxWidthOrPrec)) return false;
    *out = static_cast<int>(a.uint_value());
    return true;
  }
  return false;
}

// Reads a decimal width or precision at *i. A number past the bound takes the rest of the
// format with it, as Go's fmt does (it then reports a missing verb).
bool ParseNum(std::string_view f, size_t* i, int* out) {
  long long v = 0;
  bool any = false;
  while (*i < f.size() && f[*i] >= '0' && f[*i] <= '9') {
    if (v > kMaxWidthOrPrec) {
      *i = f.size();
      *out = 0;
      return false;
    }
    v = v * 10 + (f[*i] - '0');
    any = true;
    ++*i;
  }
  *out = static_cast<int>(v);
  return any;
}

// Reads each directive in a fixed order: flags, index, width, precision with its own index, a last
// index, then the verb. Literal text between directives is copied as it stands.
bool Printer::Run(std::string_view f) {
  size_t i = 0;
  bool after_index = false;
  while (i < f.size() && !Full()) {
    good_arg_num_ = true;
    size_t pct = f.find('%', i);
    if (pct == std::string_view::npos) {
      out_.append(f.substr(i));
      break;
    }
    out_.append(f.substr(i, pct - i));
    i = pct + 1;
    // Flags, width and precision must not leak from one directive into the next.
    fl_ = Flags();
    for (; i < f.size(); i++) {
      char c = f[i];
      if (c == '#')
        fl_.sharp = true;
      else if (c == '0')
        fl_.zero = true;
      else if (c == '+')
        fl_.plus = true;
      else if (c == '-')
        fl_.minus = true;
      else if (c == ' ')
        fl_.space = true;
      else
        break;
    }
    ArgNumber(f, &i, &after_index);
    if (i < f.size() && f[i] == '*') {
      i++;
      fl_.has_width = IntFromArg(&fl_.width);
      if (!fl_.has_width) out_.append("%!(BADWIDTH)");
      // A negative width operand means left alignment: -5 acts as width 5 with '-', and zero
      // padding is dropped.
      if (fl_.width < 0) {
        fl_.width = -fl_.width;
        fl_.minus = true;
        fl_.zero = false;
      }
      after_index = false;
    } else {
      fl_.has_width = ParseNum(f, &i, &fl_.width);
      if (after_index && fl_.has_width) good_arg_num_ = false;  // "%[3]2d"
    }
    if (i + 1 < f.size() && f[i] == '.') {
      i++;
      if (after_index) good_arg_num_ = false;  // "%[3].2d"
      ArgNumber(f, &i, &after_index);
      if (i < f.size() && f[i] == '*') {
        i++;
        fl_.has_prec = IntFromArg(&fl_.prec);
        // Unlike a negative width, a negative precision operand has no meaning and is reported.
        if (fl_.prec < 0) {
          fl_.prec = 0;
          fl_.has_prec = false;
        }
        if (!fl_.has_prec) out_.append("%!(BADPREC)");
        after_index = false;
      } else {
        fl_.has_prec = ParseNum(f, &i, &fl_.prec);
        // A point without digits means precision 0, so "%.f" prints no decimals.
        if (!fl_.has_prec) {
          fl_.prec = 0;
          fl_.has_prec = true;
        }
      }
    }
    if (!after_index) ArgNumber(f, &i, &after_index);
    if (i >= f.size()) {
      out_.append("%!(NOVERB)");
      break;
    }
    size_t vn;
    char32_t verb = DecodeRune(f.substr(i), &vn);
    if (verb == kRuneError && vn == 1) verb = kRuneError;
    i += vn;
    // "%%" takes no operand, and its flags and width have no effect.
    if (verb == '%') {
      out_.push_back('%');
    } else if (!good_arg_num_) {
      out_.append("%!");
      AppendRune(&out_, verb);
      out_.append("(BADINDEX)");
    } else if (arg_ >= args_.size()) {
      out_.append("%!");
      AppendRune(&out_, verb);
      out_.append("(MISSING)");
    } else {
      // For 'v', '#' and '+' choose the form of the whole value. Left in place, they would also
      // put prefixes and plus signs on the numbers inside it.
      if (verb == 'v') {
        fl_.sharp_v = fl_.sharp;
        fl_.sharp = false;
        fl_.plus_v = fl_.plus;
        fl_.plus = false;
      }
      PrintArg(args_[arg_++], verb);
    }
  }
  // Explicit indexes can skip operands on purpose, so leftovers are reported only when none was
  // used.
  if (!overflow_ && !reordered_ && arg_ < args_.size()) {
    // The notes must not inherit the width or flags of the last directive.
    fl_ = Flags();
    out_.append("%!(EXTRA ");
    for (size_t k = arg_; k < args_.size() && !Full(); k++) {
      if (k > arg_) out_.append(", ");
      if (args_[k].type() == FmtArg::Type::kNil) {
        out_.append("<nil>");
      } else {
        out_.append(args_[k].type_name()).push_back('=');
        PrintArg(args_[k], 'v');
      }
    }
    out_.push_back(')');
  }
  // Asks once more, because the last append may have passed the limit.
  return !Full();
}

}  // namespace

std::string FormatFloatShortest(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double, at
  // most 24 characters here.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci is "[-]d[.ddd]e[+-]xx": split into sign, digits and decimal exponent.
  std::string sign;
  size_t p = 0;
  if (sci[0] == '-') {
    sign = "-";
    p = 1;
  }
  size_t e = sci.find('e');
  std::string digits;
  for (size_t k = p; k < e; k++) {
    if (sci[k] != '.') digits.push_back(sci[k]);
  }
  int exp = std::atoi(sci.c_str() + e + 1);
  // Exponents from -4 to 5 are written out in full: 100000 stays as it is, while 1000000 becomes
  // "1e+06".
  if (exp < -4 || exp >= 6) {
    std::string m = digits.substr(0, 1);
    if (digits.size() > 1) m += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return sign + m + eb;
  }
  std::string s;
  if (exp < 0) {
    // 0.00012 has digits "12" and exponent -4, so three zeros follow "0.".
    s = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    // All digits lie before the point: 1500 has digits "15" and exponent 3, so two zeros are
    // added.
    s = digits + std::string(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    // The point falls inside the digits: 12.5 has "125" and exponent 1, so it is split after two
    // digits.
    s = digits.substr(0, static_cast<size_t>(exp) + 1) + "." +
        digits.substr(static_cast<size_t>(exp) + 1);
  }
  return sign + s;
}

std::string FormatV(std::string_view format, std::span<const FmtArg> args) {
  std::string out;
  // With the largest size_t as its limit the run cannot overflow, so the result of Run is not
  // needed.
  Printer(args, nullptr, &out, std::numeric_limits<size_t>::max()).Run(format);
  return out;
}

// The limit covers all of `out`, not just the new text, and on false the part already written
// stays in it.
bool AppendFormatV(std::string* out, std::string_view format, std::span<const FmtArg> args,
                   size_t limit) {
  return Printer(args, nullptr, out, limit).Run(format);
}

Error ErrorfV(std::string_view format, std::span<const FmtArg> args) {
  std::vector<const Error*> wrapped;
  std::string text;
  Printer(args, &wrapped, &text, std::numeric_limits<size_t>::max()).Run(format);
  // Without a "%w" the result is a plain error with no cause, even if errors were printed by other
  // verbs.
  if (wrapped.empty()) return Error::New(std::move(text));
  std::vector<Error> causes;
  // Copies share identity with the operands, so Is finds the caller's sentinel through the new
  // error.
  for (const Error* e : wrapped) causes.push_back(*e);
  return Error::WrapAll(std::move(text), std::move(causes));
}

}  // namespace base
