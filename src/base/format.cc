#include "base/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/quote.h"
#include "base/utf8.h"

namespace base {
namespace {

struct Flags {
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool has_width = false;
  bool has_prec = false;
  int width = 0;
  int prec = 0;
};

class Printer {
 public:
  Printer(std::span<const FmtArg> args, std::vector<const Error*>* wrapped)
      : args_(args), wrapped_(wrapped) {}

  std::string Run(std::string_view format);

 private:
  void Pad(std::string_view s);
  void PadNumber(std::string_view sign, std::string_view prefix, std::string digits);
  void BadVerb(char verb, const FmtArg& a);
  void PrintArg(char verb, const FmtArg& a);
  void PrintInt(char verb, bool negative, uint64_t magnitude, const FmtArg& a);
  void PrintFloat(char verb, double v, const FmtArg& a);
  void PrintText(char verb, std::string_view s, const FmtArg& a);
  void PrintValue(const FmtArg& a);  // default form, used inside bad-verb texts
  bool ParseNumber(std::string_view f, size_t* i, int* out);
  bool ParseIndex(std::string_view f, size_t* i);
  bool IntFromArg(int* out);

  std::span<const FmtArg> args_;
  std::vector<const Error*>* wrapped_;
  std::string out_;
  Flags fl_;
  size_t arg_ = 0;
  bool reordered_ = false;
  bool good_index_ = true;
};

constexpr int kMaxWidthOrPrec = 1000000;

bool Printer::ParseNumber(std::string_view f, size_t* i, int* out) {
  size_t start = *i;
  long long v = 0;
  while (*i < f.size() && f[*i] >= '0' && f[*i] <= '9') {
    v = v * 10 + (f[*i] - '0');
    if (v > kMaxWidthOrPrec) v = kMaxWidthOrPrec + 1;
    ++*i;
  }
  *out = static_cast<int>(v);
  return *i > start;
}

// Parses "[n]" at *i; on success selects argument n-1.
bool Printer::ParseIndex(std::string_view f, size_t* i) {
  if (*i >= f.size() || f[*i] != '[') return true;
  reordered_ = true;
  size_t close = f.find(']', *i);
  if (close == std::string_view::npos) {
    *i = f.size();
    good_index_ = false;
    return false;
  }
  size_t j = *i + 1;
  int n = 0;
  bool digits = ParseNumber(f, &j, &n);
  *i = close + 1;
  if (!digits || j != close || n < 1 || static_cast<size_t>(n) > args_.size()) {
    good_index_ = false;
    return false;
  }
  arg_ = static_cast<size_t>(n - 1);
  return true;
}

bool Printer::IntFromArg(int* out) {
  if (arg_ >= args_.size()) return false;
  const FmtArg& a = args_[arg_++];
  long long v;
  if (a.type() == FmtArg::Type::kInt) v = a.int_value();
  else if (a.type() == FmtArg::Type::kUint && a.uint_value() <= static_cast<uint64_t>(kMaxWidthOrPrec)) v = static_cast<long long>(a.uint_value());
  else return false;
  if (v > kMaxWidthOrPrec || v < -kMaxWidthOrPrec) return false;
  *out = static_cast<int>(v);
  return true;
}

void Printer::Pad(std::string_view s) {
  size_t runes = 0;
  for (size_t i = 0; i < s.size();) {
    size_t n;
    DecodeRune(s.substr(i), &n);
    i += n;
    runes++;
  }
  if (!fl_.has_width || static_cast<size_t>(fl_.width) <= runes) {
    out_.append(s);
    return;
  }
  size_t pad = static_cast<size_t>(fl_.width) - runes;
  if (fl_.minus) {
    out_.append(s);
    out_.append(pad, ' ');
  } else {
    out_.append(pad, fl_.zero ? '0' : ' ');
    out_.append(s);
  }
}

void Printer::PadNumber(std::string_view sign, std::string_view prefix, std::string digits) {
  size_t len = sign.size() + prefix.size() + digits.size();
  if (fl_.has_width && static_cast<size_t>(fl_.width) > len && fl_.zero && !fl_.minus &&
      !fl_.has_prec) {
    digits.insert(0, static_cast<size_t>(fl_.width) - len, '0');
  }
  std::string s;
  s.reserve(len);
  s.append(sign).append(prefix).append(digits);
  bool zero = fl_.zero;
  fl_.zero = false;
  Pad(s);
  fl_.zero = zero;
}

void Printer::PrintValue(const FmtArg& a) {
  Flags saved = fl_;
  fl_ = Flags();
  PrintArg('v', a);
  fl_ = saved;
}

void Printer::BadVerb(char verb, const FmtArg& a) {
  out_.append("%!");
  out_.push_back(verb);
  out_.push_back('(');
  if (a.type() == FmtArg::Type::kNil) {
    out_.append("<nil>");
  } else {
    out_.append(a.type_name());
    out_.push_back('=');
    PrintValue(a);
  }
  out_.push_back(')');
}

void Printer::PrintInt(char verb, bool negative, uint64_t mag, const FmtArg& a) {
  int base = 10;
  const char* digits = "0123456789abcdefx";
  std::string prefix;
  switch (verb) {
    case 'v': case 'd': break;
    case 'b': base = 2; if (fl_.sharp) prefix = "0b"; break;
    case 'o': base = 8; break;
    case 'O': base = 8; prefix = "0o"; break;
    case 'x': base = 16; if (fl_.sharp) prefix = "0x"; break;
    case 'X': base = 16; digits = "0123456789ABCDEFX"; if (fl_.sharp) prefix = "0X"; break;
    case 'c': {
      std::string s;
      AppendRune(&s, negative || mag > 0x10FFFF ? kRuneError : static_cast<char32_t>(mag));
      Pad(s);
      return;
    }
    case 'q': {
      std::string s;
      char32_t r = negative || mag > 0x10FFFF ? kRuneError : static_cast<char32_t>(mag);
      std::string one;
      AppendRune(&one, r);
      std::string q = Quote(one);
      s = "'" + (r == '\'' ? std::string("\\'") : (r == '"' ? std::string("\"") : q.substr(1, q.size() - 2))) + "'";
      Pad(s);
      return;
    }
    case 'U': {
      char buf[32];
      std::snprintf(buf, sizeof buf, "U+%04llX", static_cast<unsigned long long>(mag));
      Pad(buf);
      return;
    }
    default:
      BadVerb(verb, a);
      return;
  }
  std::string s;
  if (mag == 0) {
    s = "0";
  } else {
    while (mag > 0) {
      s.push_back(digits[mag % static_cast<uint64_t>(base)]);
      mag /= static_cast<uint64_t>(base);
    }
    std::reverse(s.begin(), s.end());
  }
  if (fl_.has_prec) {
    if (fl_.prec == 0 && s == "0") s.clear();
    if (s.size() < static_cast<size_t>(fl_.prec)) s.insert(0, fl_.prec - s.size(), '0');
  }
  if (verb == 'o' && fl_.sharp && (s.empty() || s[0] != '0')) s.insert(0, "0");
  std::string_view sign = negative ? "-" : (fl_.plus ? "+" : (fl_.space ? " " : ""));
  PadNumber(sign, prefix, s);
}

void Printer::PrintFloat(char verb, double v, const FmtArg& a) {
  if (std::isnan(v) || std::isinf(v)) {
    // Not numbers: never zero-padded; infinities always carry a sign, NaN only when asked.
    std::string s = std::isnan(v) ? "NaN" : "Inf";
    if (std::isinf(v) && v < 0) s = "-" + s;
    else if (fl_.plus) s = "+" + s;
    else if (fl_.space) s = " " + s;
    else if (std::isinf(v)) s = "+" + s;
    bool zero = fl_.zero;
    fl_.zero = false;
    Pad(s);
    fl_.zero = zero;
    return;
  }
  std::string s;
  char buf[512];
  switch (verb) {
    case 'v': case 'g': case 'G':
      if (!fl_.has_prec) {
        s = FormatFloatShortest(v);
        if (verb == 'G') for (char& c : s) if (c == 'e') c = 'E';
      } else {
        std::snprintf(buf, sizeof buf, verb == 'G' ? "%.*G" : "%.*g", std::min(fl_.prec, 400), v);
        s = buf;
      }
      break;
    case 'e': case 'E': case 'f': case 'F': {
      char f[8] = {'%', '.', '*', verb == 'F' ? 'f' : verb, 0};
      std::snprintf(buf, sizeof buf, f, fl_.has_prec ? std::min(fl_.prec, 400) : 6, v);
      s = buf;
      break;
    }
    default:
      BadVerb(verb, a);
      return;
  }
  std::string sign;
  if (!s.empty() && s[0] == '-') {
    sign = "-";
    s.erase(0, 1);
  } else if (fl_.plus) {
    sign = "+";
  } else if (fl_.space) {
    sign = " ";
  }
  bool has_prec = fl_.has_prec;
  fl_.has_prec = false;
  PadNumber(sign, "", s);
  fl_.has_prec = has_prec;
}

void Printer::PrintText(char verb, std::string_view s, const FmtArg& a) {
  std::string cut;
  if (fl_.has_prec) {
    size_t i = 0;
    for (int n = 0; n < fl_.prec && i < s.size(); n++) {
      size_t k;
      DecodeRune(s.substr(i), &k);
      i += k;
    }
    s = s.substr(0, i);
  }
  switch (verb) {
    case 'v': case 's': case 'w':
      Pad(s);
      return;
    case 'q':
      Pad(fl_.plus ? QuoteASCII(s) : Quote(s));
      return;
    case 'x': case 'X': {
      const char* hex = verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
      std::string h;
      for (size_t i = 0; i < s.size(); i++) {
        if (fl_.space && i > 0) h.push_back(' ');
        if (fl_.sharp && (fl_.space || i == 0)) h.append(verb == 'x' ? "0x" : "0X");
        auto b = static_cast<unsigned char>(s[i]);
        h.push_back(hex[b >> 4]);
        h.push_back(hex[b & 0xF]);
      }
      Pad(h);
      return;
    }
    default:
      BadVerb(verb, a);
  }
}

void Printer::PrintArg(char verb, const FmtArg& a) {
  if (verb == 'T') {
    Pad(a.type_name());
    return;
  }
  if (verb == 'w' && wrapped_ != nullptr && a.error() != nullptr) wrapped_->push_back(a.error());
  switch (a.type()) {
    case FmtArg::Type::kNil:
      if (verb == 'v') Pad("<nil>");
      else BadVerb(verb, a);
      return;
    case FmtArg::Type::kBool:
      if (verb == 'v' || verb == 't') Pad(a.boolean() ? "true" : "false");
      else BadVerb(verb, a);
      return;
    case FmtArg::Type::kInt: {
      int64_t v = a.int_value();
      uint64_t mag = v < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      if (verb == 'e' || verb == 'f' || verb == 'g' || verb == 's' || verb == 't' || verb == 'w') {
        BadVerb(verb, a);
        return;
      }
      PrintInt(verb, v < 0, mag, a);
      return;
    }
    case FmtArg::Type::kUint:
      if (verb == 'e' || verb == 'f' || verb == 'g' || verb == 's' || verb == 't' || verb == 'w') {
        BadVerb(verb, a);
        return;
      }
      PrintInt(verb, false, a.uint_value(), a);
      return;
    case FmtArg::Type::kFloat:
      PrintFloat(verb, a.float_value(), a);
      return;
    case FmtArg::Type::kString:
      if (verb == 'w') { BadVerb(verb, a); return; }
      PrintText(verb, a.text(), a);
      return;
    case FmtArg::Type::kBytes:
      if (verb == 'v' || verb == 'd') {
        std::string s = "[";
        for (size_t i = 0; i < a.text().size(); i++) {
          if (i) s.push_back(' ');
          s += std::to_string(static_cast<unsigned char>(a.text()[i]));
        }
        s.push_back(']');
        Pad(s);
        return;
      }
      PrintText(verb, a.text(), a);
      return;
    case FmtArg::Type::kError:
      PrintText(verb, a.text(), a);
      return;
  }
}

std::string Printer::Run(std::string_view f) {
  size_t i = 0;
  while (i < f.size()) {
    size_t pct = f.find('%', i);
    if (pct == std::string_view::npos) {
      out_.append(f.substr(i));
      break;
    }
    out_.append(f.substr(i, pct - i));
    i = pct + 1;
    fl_ = Flags();
    for (; i < f.size(); i++) {
      char c = f[i];
      if (c == '#') fl_.sharp = true;
      else if (c == '0') fl_.zero = !fl_.minus;
      else if (c == '+') fl_.plus = true;
      else if (c == '-') { fl_.minus = true; fl_.zero = false; }
      else if (c == ' ') fl_.space = true;
      else break;
    }
    good_index_ = true;
    ParseIndex(f, &i);
    if (i < f.size() && f[i] == '*') {
      i++;
      fl_.has_width = IntFromArg(&fl_.width);
      if (!fl_.has_width) out_.append("%!(BADWIDTH)");
      if (fl_.width < 0) {
        fl_.width = -fl_.width;
        fl_.minus = true;
        fl_.zero = false;
      }
    } else {
      fl_.has_width = ParseNumber(f, &i, &fl_.width);
      if (fl_.has_width && fl_.width > kMaxWidthOrPrec) {
        out_.append("%!(BADWIDTH)");
        fl_.has_width = false;
      }
    }
    if (i < f.size() && f[i] == '.') {
      i++;
      ParseIndex(f, &i);
      if (i < f.size() && f[i] == '*') {
        i++;
        fl_.has_prec = IntFromArg(&fl_.prec);
        if (fl_.prec < 0) fl_.has_prec = false;
        if (!fl_.has_prec) out_.append("%!(BADPREC)");
      } else {
        fl_.has_prec = true;
        ParseNumber(f, &i, &fl_.prec);
        if (fl_.prec > kMaxWidthOrPrec) {
          out_.append("%!(BADPREC)");
          fl_.has_prec = false;
        }
      }
    }
    ParseIndex(f, &i);
    if (i >= f.size()) {
      out_.append("%!(NOVERB)");
      break;
    }
    size_t vn;
    char32_t verb_rune = DecodeRune(f.substr(i), &vn);
    i += vn;
    if (verb_rune == '%') {
      out_.push_back('%');
      continue;
    }
    std::string verb_text(f.substr(i - vn, vn));
    if (!good_index_) {
      out_.append("%!").append(verb_text).append("(BADINDEX)");
      continue;
    }
    if (arg_ >= args_.size()) {
      out_.append("%!").append(verb_text).append("(MISSING)");
      continue;
    }
    const FmtArg& a = args_[arg_++];
    if (vn != 1) {
      out_.append("%!").append(verb_text).append("(");
      out_.append(a.type_name()).push_back('=');
      PrintValue(a);
      out_.push_back(')');
      continue;
    }
    char verb = static_cast<char>(verb_rune);
    if (verb == 'v' && fl_.plus) fl_.plus = a.type() == FmtArg::Type::kInt || a.type() == FmtArg::Type::kFloat;
    PrintArg(verb, a);
  }
  if (!reordered_ && arg_ < args_.size()) {
    out_.append("%!(EXTRA ");
    for (size_t k = arg_; k < args_.size(); k++) {
      if (k > arg_) out_.append(", ");
      if (args_[k].type() == FmtArg::Type::kNil) {
        out_.append("<nil>");
      } else {
        out_.append(args_[k].type_name()).push_back('=');
        PrintValue(args_[k]);
      }
    }
    out_.push_back(')');
  }
  return std::move(out_);
}

}  // namespace

std::string FormatFloatShortest(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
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
  if (exp < -4 || exp >= 6) {
    std::string m = digits.substr(0, 1);
    if (digits.size() > 1) m += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return sign + m + eb;
  }
  std::string s;
  if (exp < 0) {
    s = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    s = digits + std::string(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    s = digits.substr(0, static_cast<size_t>(exp) + 1) + "." + digits.substr(static_cast<size_t>(exp) + 1);
  }
  return sign + s;
}

std::string FormatV(std::string_view format, std::span<const FmtArg> args) {
  return Printer(args, nullptr).Run(format);
}

Error ErrorfV(std::string_view format, std::span<const FmtArg> args) {
  std::vector<const Error*> wrapped;
  std::string text = Printer(args, &wrapped).Run(format);
  if (wrapped.empty()) return Error::New(std::move(text));
  std::vector<Error> causes;
  for (const Error* e : wrapped) causes.push_back(*e);
  return Error::WrapAll(std::move(text), std::move(causes));
}

}  // namespace base
