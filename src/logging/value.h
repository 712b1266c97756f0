// Value: one key or value of a log call. Text made from a const char*, a std::string_view or a
// std::string lvalue is borrowed (it must outlive the Value, as with a string_view); everything
// else, std::vector elements included, is owned, and Owned() makes a copy that owns all it
// refers to. Values are immutable; copies share storage, so they may be read from any number of
// threads at once.
#ifndef LOGGING_VALUE_H_
#define LOGGING_VALUE_H_

#include <chrono>
#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace logging {

struct Field;

class Value {
 public:
  enum class Kind : uint8_t {
    kNil,
    kBool,
    kInt,
    kUint,
    kFloat,
    kComplex,  // has a text form but no JSON form
    kString,
    kError,
    kDuration,    // nanoseconds; JSON writes the number, the text form "1.5s"
    kHex,         // an integer the text form writes as 0x...
    kOctal,       // ... as 0...
    kBinary,      // ... as 0b...
    kQuote,       // a text the text form writes double-quoted
    kFormat,      // items: the format text, then its operands
    kStacktrace,  // a captured stack trace
    kList,
    kObject,
  };

  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT: implicit, like every constructor below
  Value(bool v) : kind_(Kind::kBool) { num_.b = v; }                // NOLINT
  Value(char v) : Value(static_cast<int64_t>(v)) {}                 // NOLINT
  Value(signed char v) : Value(static_cast<int64_t>(v)) {}          // NOLINT
  Value(short v) : Value(static_cast<int64_t>(v)) {}                // NOLINT
  Value(int v) : Value(static_cast<int64_t>(v)) {}                  // NOLINT
  Value(long v) : kind_(Kind::kInt) { num_.i = v; }                 // NOLINT
  Value(long long v) : kind_(Kind::kInt) { num_.i = v; }            // NOLINT
  Value(unsigned char v) : Value(static_cast<uint64_t>(v)) {}       // NOLINT
  Value(unsigned short v) : Value(static_cast<uint64_t>(v)) {}      // NOLINT
  Value(unsigned v) : Value(static_cast<uint64_t>(v)) {}            // NOLINT
  Value(unsigned long v) : kind_(Kind::kUint) { num_.u = v; }       // NOLINT
  Value(unsigned long long v) : kind_(Kind::kUint) { num_.u = v; }  // NOLINT
  Value(double v) : kind_(Kind::kFloat) { num_.f = v; }             // NOLINT
  Value(long double v) : Value(static_cast<double>(v)) {}           // NOLINT
  // A 32-bit float keeps its own shortest form ("0.1", not "0.10000000149011612").
  Value(float v) : kind_(Kind::kFloat), float32_(true) { num_.f = v; }  // NOLINT
  // A null pointer is an absent value.
  Value(const char* v) : kind_(v ? Kind::kString : Kind::kNil), text_(v ? v : "") {}  // NOLINT
  Value(char* v) : Value(static_cast<const char*>(v)) {}                              // NOLINT
  Value(std::string_view v) : kind_(Kind::kString), text_(v) {}                       // NOLINT
  Value(const std::string& v) : kind_(Kind::kString), text_(v) {}                     // NOLINT
  Value(std::string&& v);       // NOLINT: owned
  Value(const base::Error& e);  // NOLINT
  // A successful status is an absent value; a failed one its error.
  Value(const base::Status& s);  // NOLINT
  template <typename Rep, typename Period>
  Value(std::chrono::duration<Rep, Period> d)  // NOLINT
      : kind_(Kind::kDuration) {
    num_.i = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  }
  template <typename T>
  Value(const std::complex<T>& c)  // NOLINT
      : Value(MakeComplex(static_cast<double>(c.real()), static_cast<double>(c.imag()),
                          std::is_same_v<T, float>)) {}
  // A list; it owns copies of the elements.
  template <typename T, typename = std::enable_if_t<std::is_convertible_v<const T&, Value>>>
  Value(const std::vector<T>& items)  // NOLINT
      : Value(MakeOwnedList(items)) {}
  // Other pointers would silently become booleans.
  template <typename T>
  Value(T*) = delete;

  Kind kind() const { return kind_; }
  // True for a 32-bit float.
  bool is_float32() const { return float32_; }
  bool bool_value() const { return num_.b; }
  // The integer of kInt, kDuration, kHex, kOctal and kBinary.
  int64_t int_value() const { return num_.i; }
  uint64_t uint_value() const { return num_.u; }
  // The float of kFloat; the real part of kComplex.
  double float_value() const { return num_.f; }
  // The imaginary part of kComplex.
  double imag_value() const;
  // The text of kString, kQuote and kStacktrace, and the message of kError.
  std::string_view text() const { return text_; }
  // The error of kError, else null.
  const base::Error* error() const;
  // The elements of kList; the format text and its operands for kFormat.
  std::span<const Value> items() const;
  // The members of kObject, in order.
  std::span<const Field> fields() const;

  // A copy that owns all the text it refers to, safe to keep beyond the call that made it.
  Value Owned() const;

  // Builders behind the wrapper functions below.
  static Value MakeText(Kind kind, std::string_view text);
  static Value MakeText(Kind kind, std::string&& text);
  static Value MakeInt(Kind kind, int64_t v);
  static Value MakeList(std::vector<Value> items, Kind kind = Kind::kList);
  static Value MakeObject(std::vector<Field> fields);
  static Value MakeComplex(double re, double im, bool float32);
  template <typename T>
  static Value MakeOwnedList(const std::vector<T>& items) {
    std::vector<Value> list;
    list.reserve(items.size());
    for (const T& item : items) list.push_back(Value(item).Owned());
    return MakeList(std::move(list));
  }

 private:
  struct Heap;
  explicit Value(Kind kind) : kind_(kind) {}

  Kind kind_ = Kind::kNil;
  bool float32_ = false;
  union {
    bool b;
    int64_t i;
    uint64_t u;
    double f;
  } num_{};
  std::string_view text_;             // borrowed, or pointing into heap_
  std::shared_ptr<const Heap> heap_;  // owned text, error, items or fields
};

// One member of an object value.
struct Field {
  std::string name;
  Value value;
};

// An integer that the text form writes as "0x" and lowercase hexadecimal (of its unsigned
// 64-bit form); the JSON form writes the number. Nothing in the plugin calls it.
inline Value Hex(int64_t v) { return Value::MakeInt(Value::Kind::kHex, v); }
// An integer that the text form writes as "0" and octal. Nothing in the plugin calls it.
inline Value Octal(int64_t v) { return Value::MakeInt(Value::Kind::kOctal, v); }
// An integer that the text form writes as "0b" and binary. Nothing in the plugin calls it.
inline Value Binary(int64_t v) { return Value::MakeInt(Value::Kind::kBinary, v); }
// A text that the text form writes as a double-quoted literal. Nothing in the plugin calls it.
inline Value Quote(std::string_view text) { return Value::MakeText(Value::Kind::kQuote, text); }
inline Value Quote(const char* text) { return Quote(std::string_view(text ? text : "")); }
inline Value Quote(std::string&& text) {
  return Value::MakeText(Value::Kind::kQuote, std::move(text));
}
// A stack trace: as the last element of an odd argument list it becomes the line's trace.
// Nothing in the plugin calls it.
inline Value CapturedStacktrace(std::string_view text) {
  return Value::MakeText(Value::Kind::kStacktrace, text);
}
inline Value CapturedStacktrace(const char* text) {
  return CapturedStacktrace(std::string_view(text ? text : ""));
}
inline Value CapturedStacktrace(std::string&& text) {
  return Value::MakeText(Value::Kind::kStacktrace, std::move(text));
}
// A text made by applying the printf-style `format` (see base::Format) to the operands. Nothing
// in the plugin calls it.
template <typename... A>
Value Format(std::string_view format, A&&... operands) {
  return Value::MakeList({Value(format), Value(std::forward<A>(operands))...},
                         Value::Kind::kFormat);
}
// A list of values, written as a JSON array. Nothing in the plugin calls it.
inline Value List(std::vector<Value> items) { return Value::MakeList(std::move(items)); }
// A record of named members in order, written as a JSON object.
inline Value Object(std::vector<Field> fields) { return Value::MakeObject(std::move(fields)); }

}  // namespace logging

#endif  // LOGGING_VALUE_H_
