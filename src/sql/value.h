// Values that travel between the pool, its callers and drivers: SQL null, 64-bit integers,
// doubles, booleans, text, byte strings and points in time. A Value is a plain value type:
// copy freely, but do not mutate one from two threads at once.
#ifndef SQL_VALUE_H_
#define SQL_VALUE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace sql {

// A byte string, kept apart from text so that drivers can bind it as binary data.
struct Bytes {
  std::string data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

// A UTC point in time with nanosecond precision.
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

class Value {
 public:
  enum class Kind { kNull, kInt64, kDouble, kBool, kText, kBytes, kTime };

  // SQL null.
  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT: implicit
  // Any integer type except bool becomes an int64 (unsigned values above INT64_MAX wrap).
  template <typename I,
            std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  Value(I v) : v_(static_cast<int64_t>(v)) {}            // NOLINT: implicit
  Value(bool v) : v_(v) {}                               // NOLINT: implicit
  Value(double v) : v_(v) {}                             // NOLINT: implicit
  Value(const char* v) : v_(std::string(v ? v : "")) {}  // NOLINT: implicit
  Value(std::string v) : v_(std::move(v)) {}             // NOLINT: implicit
  Value(std::string_view v) : v_(std::string(v)) {}      // NOLINT: implicit
  Value(Bytes v) : v_(std::move(v)) {}                   // NOLINT: implicit
  Value(Time v) : v_(v) {}                               // NOLINT: implicit
  // No other pointer converts silently to bool.
  template <typename T>
  Value(T*) = delete;

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }

  // Accessors; each requires the matching kind().
  int64_t int64() const { return std::get<int64_t>(v_); }
  double float64() const { return std::get<double>(v_); }
  bool boolean() const { return std::get<bool>(v_); }
  const std::string& text() const { return std::get<std::string>(v_); }
  const Bytes& bytes() const { return std::get<Bytes>(v_); }
  Time time() const { return std::get<Time>(v_); }

  // A short readable form for messages and tests: NULL, 42, 2.5, true, "text", bytes as hex
  // (x'00ff'), times as RFC 3339 in UTC.
  std::string DebugString() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, int64_t, double, bool, std::string, Bytes, Time> v_;
};

// The name of a kind for messages ("NULL", "int64", "float64", "bool", "text", "bytes", "time").
std::string_view KindName(Value::Kind kind);

}  // namespace sql

#endif  // SQL_VALUE_H_
