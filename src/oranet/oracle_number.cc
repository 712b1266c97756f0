/*
 * Converts decimal text to Oracle's NUMBER bytes and back by string and integer arithmetic, so no
 * precision is lost to floating point. EncodeNumber reduces the text to significant digits and a
 * power of ten, then regroups them in base 100; DecodeNumber expands the pairs and places the
 * point. DecodeBinaryNumber is separate and handles the 4-byte and 8-byte floating-point forms.
 */
#include "oranet/oracle_number.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "oranet/text.h"

namespace oranet {
namespace {

constexpr size_t kMaxDigits = 40;

base::Error NotANumber(std::string_view text) {
  return base::Error::New("not a number: \"" + std::string(text.substr(0, 64)) + "\"");
}

}  // namespace

// "-12.5" becomes digits "125" with exponent -1, then "1250" with exponent -2, which is the pairs
// 12 and 50. The first pair has base-100 exponent 0, so the bytes are 3E 59 33 66.
base::Result<std::string> EncodeNumber(std::string_view text) {
  const std::string trimmed = Trim(text);
  std::string_view s = trimmed;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::string digits;
  long exponent = 0;  // value = digits * 10^exponent
  bool point = false, any = false;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      any = true;
      digits.push_back(c);
      if (point) --exponent;
      if (digits.size() > 200) return NotANumber(text);
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // Requires a digit before the exponent: ".5" and "5." pass, "." and "-" do not.
  if (!any) return NotANumber(text);
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return NotANumber(text);
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) exp_negative = s[i++] == '-';
    if (i == s.size()) return NotANumber(text);
    long e = 0;
    for (; i < s.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return NotANumber(text);
      e = e * 10 + (s[i] - '0');
      // Checked after each digit, so e cannot overflow however long the exponent text is.
      if (e > 100000) return NotANumber(text);
    }
    exponent += exp_negative ? -e : e;
  }
  size_t lead = digits.find_first_not_of('0');
  // Zero has one form, so its sign and exponent are dropped here.
  if (lead == std::string::npos) return std::string(1, '\x80');  // zero
  digits.erase(0, lead);
  size_t last = digits.find_last_not_of('0');
  // Uses the size before the erase below: "1500" becomes "15" with 2 added to the exponent.
  exponent += static_cast<long>(digits.size() - 1 - last);
  digits.erase(last + 1);
  if (digits.size() > kMaxDigits) return base::Error::New("number has more than 40 digits");
  // Align to base-100 digits: an even exponent, an even digit count.
  if (exponent % 2 != 0) {
    digits.push_back('0');
    --exponent;
  }
  // The exponent must be made even first, as that may append a digit. "2.5" goes from "25" to
  // "250" and then "0250", the pairs 02 and 50.
  if (digits.size() % 2 != 0) digits.insert(digits.begin(), '0');
  const long pairs = static_cast<long>(digits.size() / 2);
  const long exp100 = exponent / 2 + pairs - 1;  // base-100 exponent of the first digit
  // These limits keep the biased byte within 128 to 255, so its high bit is set for positive
  // numbers and clear once complemented for negative ones.
  if (exp100 > 62 || exp100 < -65) return base::Error::New("number out of Oracle's range");
  std::string out;
  const int biased = static_cast<int>(exp100 + 193);
  out.push_back(static_cast<char>(negative ? (~biased & 0xff) : biased));
  for (long p = 0; p < pairs; ++p) {
    int d = (digits[2 * p] - '0') * 10 + (digits[2 * p + 1] - '0');
    // Negative digits occupy 2 to 101, which leaves 102 free as the end mark.
    out.push_back(static_cast<char>(negative ? 101 - d : d + 1));
  }
  if (negative && pairs < 20) out.push_back(static_cast<char>(102));
  return out;
}

base::Result<std::string> DecodeNumber(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > 22) return base::Error::New("malformed NUMBER");
  const uint8_t head = static_cast<uint8_t>(bytes[0]);
  const bool positive = head & 0x80;
  if (bytes.size() == 1) {
    if (head == 0x80) return std::string("0");
    return base::Error::New("NUMBER infinity is not supported");
  }
  size_t n = bytes.size();
  // Only a negative number has an end mark; in a positive one 102 would mean digit 101 and is
  // refused below.
  if (!positive && static_cast<uint8_t>(bytes[n - 1]) == 102) --n;
  const int exp100 = positive ? head - 193 : (~head & 0xff) - 193;
  std::string digits;
  for (size_t i = 1; i < n; ++i) {
    int b = static_cast<uint8_t>(bytes[i]);
    int d = positive ? b - 1 : 101 - b;
    if (d < 0 || d > 99) return base::Error::New("malformed NUMBER digit");
    digits.push_back(static_cast<char>('0' + d / 10));
    digits.push_back(static_cast<char>('0' + d % 10));
  }
  if (digits.empty()) return base::Error::New("malformed NUMBER");
  // The decimal point falls after (exp100 + 1) base-100 digits.
  long point = 2L * (exp100 + 1);
  std::string integer, fraction;
  // BF0B has exponent -2 and digits "10", so the point is at -2 and the fraction "0010", giving
  // 0.001. C202182E3D has digits "01234560" and the point at 4, giving 123.456.
  if (point <= 0) {
    fraction = std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    integer = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    integer = digits.substr(0, static_cast<size_t>(point));
    fraction = digits.substr(static_cast<size_t>(point));
  }
  size_t lead = integer.find_first_not_of('0');
  integer = lead == std::string::npos ? "0" : integer.substr(lead);
  size_t trail = fraction.find_last_not_of('0');
  fraction = trail == std::string::npos ? "" : fraction.substr(0, trail + 1);
  std::string out = positive ? "" : "-";
  out += integer;
  if (!fraction.empty()) out += "." + fraction;
  if (out == "-0") return std::string("0");
  return out;
}

// A set first bit marks a positive value and is cleared; otherwise all bits are inverted. As a
// float, 1.0 arrives as BF800000 and -1.0 as 407FFFFF. Expects 4 or 8 bytes, most significant
// first.
double DecodeBinaryNumber(std::string_view in) {
  std::string bytes(in);
  if (static_cast<uint8_t>(bytes[0]) & 0x80) {
    bytes[0] = static_cast<char>(bytes[0] & 0x7f);
  } else {
    for (char& c : bytes) c = static_cast<char>(~c);
  }
  uint64_t bits = 0;
  for (char c : bytes) bits = bits << 8 | static_cast<uint8_t>(c);
  if (bytes.size() == 4) {
    const uint32_t b32 = static_cast<uint32_t>(bits);
    float f;
    std::memcpy(&f, &b32, sizeof f);
    return f;
  }
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace oranet
