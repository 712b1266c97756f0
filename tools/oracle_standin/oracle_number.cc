#include "tools/oracle_standin/oracle_number.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace oracle_standin {
namespace {

constexpr uint8_t kZero = 0x80;
constexpr uint8_t kPositiveBase = 193;  // exponent byte of a positive number with exponent 0
constexpr uint8_t kNegativeBase = 62;   // of a negative one
constexpr uint8_t kNegativeEnd = 102;   // ends a negative number of fewer than 20 digits
constexpr size_t kMaxDigits = 20;
constexpr int kMinExponent = -65;  // base-100 exponents a NUMBER can hold
constexpr int kMaxExponent = 62;

// The decimal digits of a positive finite number, and the number of them before the point:
// value = 0.<digits> x 10^point. Digits have no leading or trailing zeros.
struct Decimal {
  std::string digits;
  int point = 0;
};

Decimal DecimalOf(const Value& v) {
  char text[64];
  if (v.kind == Value::Kind::kInt) {
    std::snprintf(text, sizeof(text), "%llu",
                  v.i < 0 ? 0ull - static_cast<unsigned long long>(v.i)
                          : static_cast<unsigned long long>(v.i));
  } else {
    // The shortest form that reads back as the same double.
    double a = std::fabs(v.r);
    for (int precision = 15; precision <= 17; ++precision) {
      std::snprintf(text, sizeof(text), "%.*e", precision - 1, a);
      if (std::strtod(text, nullptr) == a) break;
    }
  }
  std::string s = text;
  int exponent = 0;
  size_t e = s.find('e');
  if (e != std::string::npos) {
    exponent = std::atoi(s.c_str() + e + 1);
    s.resize(e);
  }
  size_t dot = s.find('.');
  int before = static_cast<int>(dot == std::string::npos ? s.size() : dot);
  if (dot != std::string::npos) s.erase(dot, 1);
  Decimal d;
  size_t first = s.find_first_not_of('0');
  if (first == std::string::npos) return d;  // zero
  d.digits = s.substr(first);
  d.point = before - static_cast<int>(first) + exponent;
  d.digits.erase(d.digits.find_last_not_of('0') + 1);
  return d;
}

bool Negative(const Value& v) { return v.kind == Value::Kind::kInt ? v.i < 0 : v.r < 0; }

}  // namespace

MaybeError EncodeVnu(const Value& number, uint8_t out[kVnuSize]) {
  std::memset(out, 0, kVnuSize);
  if (number.kind == Value::Kind::kReal && !std::isfinite(number.r)) return Ora(1426);
  Decimal d = DecimalOf(number);
  if (d.digits.empty()) {
    out[0] = 1;
    out[1] = kZero;
    return std::nullopt;
  }
  // Align to base-100 digits: an even count before the point, and whole pairs.
  if (d.point % 2 != 0) {
    d.digits.insert(0, "0");
    ++d.point;
  }
  if (d.digits.size() % 2 != 0) d.digits += "0";
  int exponent = d.point / 2 - 1;
  std::vector<int> digits;
  for (size_t i = 0; i < d.digits.size() && digits.size() < kMaxDigits; i += 2) {
    digits.push_back((d.digits[i] - '0') * 10 + (d.digits[i + 1] - '0'));
  }
  while (!digits.empty() && digits.back() == 0) digits.pop_back();
  if (exponent > kMaxExponent) return Ora(1426);
  if (exponent < kMinExponent || digits.empty()) {
    out[0] = 1;
    out[1] = kZero;
    return std::nullopt;
  }
  bool negative = Negative(number);
  size_t n = 0;
  out[1 + n++] =
      static_cast<uint8_t>(negative ? kNegativeBase - exponent : kPositiveBase + exponent);
  for (int digit : digits) out[1 + n++] = static_cast<uint8_t>(negative ? 101 - digit : digit + 1);
  if (negative && digits.size() < kMaxDigits) out[1 + n++] = kNegativeEnd;
  out[0] = static_cast<uint8_t>(n);
  return std::nullopt;
}

MaybeError DecodeVnu(const uint8_t* bytes, size_t size, Value* out) {
  if (size < 2 || bytes[0] < 1 || bytes[0] > kVnuSize - 1 || bytes[0] >= size) return Ora(1460);
  const uint8_t* b = bytes + 1;
  size_t n = bytes[0];
  if (n == 1 && b[0] == kZero) {
    *out = Value::Int(0);
    return std::nullopt;
  }
  bool negative = (b[0] & 0x80) == 0;
  if (negative && n < kMaxDigits + 1 && b[n - 1] == kNegativeEnd) --n;
  if (n < 2) return Ora(1460);
  int exponent = negative ? kNegativeBase - b[0] : b[0] - kPositiveBase;
  std::string digits;
  for (size_t i = 1; i < n; ++i) {
    int digit = negative ? 101 - b[i] : b[i] - 1;
    if (digit < 0 || digit > 99) return Ora(1460);
    digits += static_cast<char>('0' + digit / 10);
    digits += static_cast<char>('0' + digit % 10);
  }
  // digits = 0.<digits> x 100^(exponent + 1), as a decimal text.
  int point = 2 * (exponent + 1);
  std::string text;
  if (point <= 0) {
    text = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    text = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    text = digits.substr(0, static_cast<size_t>(point)) + "." +
           digits.substr(static_cast<size_t>(point));
  }
  std::optional<Value> v = ParseNumber((negative ? "-" : "") + text);
  if (!v) return Ora(1460);
  *out = *v;
  return std::nullopt;
}

}  // namespace oracle_standin
