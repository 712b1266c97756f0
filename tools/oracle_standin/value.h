// A column or bind value of the simulated database: NULL, an integer, a real number or a text.
// As in Oracle, a zero-length text is NULL. Plain value type; not synchronised.
#ifndef TOOLS_ORACLE_STANDIN_VALUE_H_
#define TOOLS_ORACLE_STANDIN_VALUE_H_

#include <cstdint>
#include <optional>
#include <string>

namespace oracle_standin {

struct Value {
  enum class Kind { kNull, kInt, kReal, kText };
  Kind kind = Kind::kNull;
  int64_t i = 0;
  double r = 0;
  std::string s;

  static Value Null() { return Value(); }
  static Value Int(int64_t v) {
    Value x;
    x.kind = Kind::kInt;
    x.i = v;
    return x;
  }
  static Value Real(double v) {
    Value x;
    x.kind = Kind::kReal;
    x.r = v;
    return x;
  }
  // A text value; the empty text is NULL.
  static Value Text(std::string v) {
    Value x;
    if (!v.empty()) {
      x.kind = Kind::kText;
      x.s = std::move(v);
    }
    return x;
  }

  bool is_null() const { return kind == Kind::kNull; }
  bool is_number() const { return kind == Kind::kInt || kind == Kind::kReal; }
  // The value as Oracle prints it into a character buffer ("" for NULL).
  std::string ToText() const;
  // The value as a number, or nothing when it is a text that is not a number.
  std::optional<double> ToNumber() const;
  bool operator==(const Value& o) const {
    return kind == o.kind && i == o.i && r == o.r && s == o.s;
  }
};

// Parses an Oracle numeric literal or text ("42", "-1.5", " 7 "); nothing if it is no number.
std::optional<Value> ParseNumber(const std::string& text);

}  // namespace oracle_standin

#endif  // TOOLS_ORACLE_STANDIN_VALUE_H_
