// Printf-style formatting with the verbs and error forms of the system's message texts
// ("%s", "%d", "%q", "%v", "%+v", "%T", "%w", ...), and Errorf, which keeps "%w" operands
// reachable as causes. Pure functions; safe from any thread.
#ifndef BASE_FORMAT_H_
#define BASE_FORMAT_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace base {

// One operand of Format: a non-owning view of a value, valid for the duration of the call.
class FmtArg {
 public:
  enum class Type { kNil, kBool, kInt, kUint, kFloat, kString, kBytes, kError, kStruct };

  FmtArg(std::nullptr_t) : type_(Type::kNil), type_name_("<nil>") {}                     // NOLINT
  FmtArg(bool v) : type_(Type::kBool), type_name_("bool") { u_.b = v; }                  // NOLINT
  FmtArg(int v) : FmtArg(static_cast<int64_t>(v), "int") {}                              // NOLINT
  FmtArg(long v) : FmtArg(static_cast<int64_t>(v), "int64") {}                           // NOLINT
  FmtArg(long long v) : FmtArg(static_cast<int64_t>(v), "int64") {}                      // NOLINT
  FmtArg(short v) : FmtArg(static_cast<int64_t>(v), "int16") {}                          // NOLINT
  FmtArg(signed char v) : FmtArg(static_cast<int64_t>(v), "int8") {}                     // NOLINT
  FmtArg(unsigned v) : FmtArg(static_cast<uint64_t>(v), "uint32") {}                     // NOLINT
  FmtArg(unsigned long v) : FmtArg(static_cast<uint64_t>(v), "uint64") {}                // NOLINT
  FmtArg(unsigned long long v) : FmtArg(static_cast<uint64_t>(v), "uint64") {}           // NOLINT
  FmtArg(unsigned short v) : FmtArg(static_cast<uint64_t>(v), "uint16") {}               // NOLINT
  FmtArg(unsigned char v) : FmtArg(static_cast<uint64_t>(v), "uint8") {}                 // NOLINT
  FmtArg(double v) : type_(Type::kFloat), type_name_("float64") { u_.f = v; }            // NOLINT
  FmtArg(float v) : type_(Type::kFloat), type_name_("float32") { u_.f = v; }             // NOLINT
  FmtArg(const char* v) : type_(Type::kString), type_name_("string"), s_(v ? v : "") {}  // NOLINT
  FmtArg(const std::string& v) : type_(Type::kString), type_name_("string"), s_(v) {}    // NOLINT
  FmtArg(std::string_view v) : type_(Type::kString), type_name_("string"), s_(v) {}      // NOLINT
  FmtArg(const Error& e)                                                                 // NOLINT
      : type_(Type::kError), type_name_("*errors.errorString"), s_(e.text()), err_(&e) {}

  // A byte string ("[]uint8" for %T); %s and %q treat it as text, %v as a list of numbers.
  static FmtArg Bytes(std::string_view v) {
    FmtArg a(v);
    a.type_ = Type::kBytes;
    a.type_name_ = "[]uint8";
    return a;
  }
  // A record of named fields, printed "{a b}" by %v, "{Name:a Other:b}" by %+v and
  // "type{Name:"a", Other:"b"}" by %#v; other verbs apply to each field. Both spans must
  // outlive the call and have the same length.
  static FmtArg Struct(std::string_view type_name, std::span<const FmtArg> fields,
                       std::span<const std::string_view> names) {
    FmtArg a(nullptr);
    a.type_ = Type::kStruct;
    a.type_name_ = type_name;
    a.fields_ = fields.data();
    a.names_ = names.data();
    a.num_fields_ = fields.size();
    return a;
  }
  // The same value reported under another type name by %T.
  FmtArg WithTypeName(std::string_view name) const {
    FmtArg a = *this;
    a.type_name_ = name;
    return a;
  }

  Type type() const { return type_; }
  std::string_view type_name() const { return type_name_; }
  bool boolean() const { return u_.b; }
  int64_t int_value() const { return u_.i; }
  uint64_t uint_value() const { return u_.u; }
  double float_value() const { return u_.f; }
  std::string_view text() const { return s_; }
  const Error* error() const { return err_; }
  std::span<const FmtArg> fields() const { return {fields_, num_fields_}; }
  std::span<const std::string_view> field_names() const { return {names_, num_fields_}; }

 private:
  FmtArg(int64_t v, const char* name) : type_(Type::kInt), type_name_(name) { u_.i = v; }
  FmtArg(uint64_t v, const char* name) : type_(Type::kUint), type_name_(name) { u_.u = v; }

  Type type_;
  std::string_view type_name_;
  union {
    bool b;
    int64_t i;
    uint64_t u;
    double f;
  } u_{};
  std::string_view s_;
  const Error* err_ = nullptr;
  const FmtArg* fields_ = nullptr;
  const std::string_view* names_ = nullptr;
  size_t num_fields_ = 0;
};

// Formats `args` by `format` with the verbs, flags ("+-# 0"), widths, precisions and argument
// indexes ("%[2]d", "%[1]*d") of Go's fmt. Wrong operands produce the usual "%!verb(type=value)"
// forms, missing ones "%!verb(MISSING)", extra ones "%!(EXTRA type=value, ...)", bad indexes
// "%!verb(BADINDEX)", "*" operands that are not integers or exceed 1e6 "%!(BADWIDTH)" and
// "%!(BADPREC)", and a format that ends inside a verb "%!(NOVERB)".
std::string FormatV(std::string_view format, std::span<const FmtArg> args);

// Appends the formatted text to *out. Returns false, leaving a partial text, as soon as *out
// would grow past `limit` bytes: a bound on what a hostile format ("%999999s" repeated) costs.
bool AppendFormatV(std::string* out, std::string_view format, std::span<const FmtArg> args,
                   size_t limit);

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return FormatV(format, {});
  } else {
    const FmtArg list[] = {FmtArg(args)...};
    return FormatV(format, list);
  }
}

// An error whose text is the formatted text; every "%w" operand that is an Error stays
// reachable as a cause.
Error ErrorfV(std::string_view format, std::span<const FmtArg> args);

template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return ErrorfV(format, {});
  } else {
    const FmtArg list[] = {FmtArg(args)...};
    return ErrorfV(format, list);
  }
}

// The shortest text that reads back as `v`, in the %v form ("1e+06", "2.5", "NaN", "+Inf").
std::string FormatFloatShortest(double v);

}  // namespace base

#endif  // BASE_FORMAT_H_
