// Conversions from column values into the destinations of Rows::Scan.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/format.h"
#include "sql/db.h"

namespace sql {
namespace {

base::Error Unsupported(const Value& v, std::string_view dest) {
  return base::Errorf("converting %s to %s is unsupported", KindName(v.kind()), dest);
}

// Gives text for every kind except NULL, and leaves `out` untouched when it fails.
base::Status AssignText(const Value& v, std::string* out) {
  switch (v.kind()) {
    case Value::Kind::kText:
      *out = v.text();
      return base::OkStatus();
    case Value::Kind::kBytes:
      *out = v.bytes().data;
      return base::OkStatus();
    case Value::Kind::kInt64:
      *out = std::to_string(v.int64());
      return base::OkStatus();
    case Value::Kind::kDouble:
      *out = base::FormatFloatShortest(v.float64());
      return base::OkStatus();
    case Value::Kind::kBool:
      *out = v.boolean() ? "true" : "false";
      return base::OkStatus();
    case Value::Kind::kTime:
      *out = v.DebugString();
      return base::OkStatus();
    case Value::Kind::kNull:
      break;
  }
  return base::Error::New("converting NULL to string is unsupported");
}

// Accepts a whole decimal number with an optional sign and no surrounding spaces.
base::Result<int64_t> ParseInt(std::string_view s) {
  int64_t n = 0;
  const char* first = s.data();
  const char* last = s.data() + s.size();
  // from_chars takes a minus sign but not a plus, so "+5" is parsed as "5".
  if (first != last && *first == '+') ++first;
  auto [p, ec] = std::from_chars(first, last, n);
  if (ec == std::errc::result_out_of_range) {
    return base::Errorf("converting driver value %q to int64: value out of range", s);
  }
  // Parsing "12a" stops at the "a", short of `last`, so trailing characters are an error and not
  // ignored.
  if (ec != std::errc() || p != last || first == last) {
    return base::Errorf("converting driver value %q to int64: invalid syntax", s);
  }
  return n;
}

base::Result<int64_t> ToInt(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kInt64:
      return v.int64();
    case Value::Kind::kBool:
      return v.boolean() ? 1 : 0;
    case Value::Kind::kText:
      return ParseInt(v.text());
    case Value::Kind::kBytes:
      return ParseInt(v.bytes().data);
    case Value::Kind::kDouble: {
      const double d = v.float64();
      // The bounds are -2^63, which fits, and 2^63, which does not, hence >= on one side and < on
      // the other; casting a value outside them is undefined. NaN fails the trunc comparison and
      // infinities fail the bounds. So 3.0 gives 3 while 3.5 is refused.
      if (std::trunc(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18) {
        return static_cast<int64_t>(d);
      }
      return base::Errorf("converting driver value %v to int64: not an integer", d);
    }
    default:
      return Unsupported(v, "int64");
  }
}

base::Result<double> ToDouble(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kDouble:
      return v.float64();
    case Value::Kind::kInt64:
      // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
      return static_cast<double>(v.int64());
    case Value::Kind::kText:
    case Value::Kind::kBytes: {
      // strtod needs a terminated string, hence the copy.
      const std::string s = v.kind() == Value::Kind::kText ? v.text() : v.bytes().data;
      char* end = nullptr;
      // strtod sets errno on a range error but does not clear it on success, so an old value would
      // look like a failure.
      errno = 0;
      const double d = std::strtod(s.c_str(), &end);
      // The end pointer must reach the full size, which rejects trailing text and an embedded NUL.
      // An overflow such as "1e999" gets the same message as bad syntax.
      if (s.empty() || end != s.c_str() + s.size() || errno == ERANGE) {
        return base::Errorf("converting driver value %q to float64: invalid syntax", s);
      }
      return d;
    }
    default:
      return Unsupported(v, "float64");
  }
}

base::Result<bool> ToBool(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kBool:
      return v.boolean();
    case Value::Kind::kInt64:
      // Other integers are refused instead of being read as true, so 2 is an error.
      if (v.int64() == 0 || v.int64() == 1) return v.int64() == 1;
      return base::Errorf("converting driver value %d to bool: out of range", v.int64());
    case Value::Kind::kText: {
      const std::string& s = v.text();
      if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
        return true;
      }
      if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
        return false;
      }
      return base::Errorf("converting driver value %q to bool: invalid syntax", s);
    }
    default:
      return Unsupported(v, "bool");
  }
}

// Lets a caller name its own destination type in the error before it falls back on AssignText,
// whose message says "string".
base::Status NotNull(const Value& v, std::string_view dest) {
  if (v.is_null()) return base::Errorf("converting NULL to %s is unsupported", dest);
  return base::OkStatus();
}

// Writes `out` on success alone, so a failed conversion keeps the old value.
template <typename T>
base::Status Store(base::Result<T> r, T* out) {
  if (!r.ok()) return r.error();
  *out = *r;
  return base::OkStatus();
}

}  // namespace

// The destination's pointer type selects the overload, and the value's kind then selects the
// conversion. A failing overload leaves its destination as it was. A new pointer type in p_ needs
// an overload here.
base::Status ScanDest::Assign(const Value& v) const {
  struct Visitor {
    const Value& v;
    base::Status operator()(std::string* p) const { return AssignText(v, p); }
    base::Status operator()(int64_t* p) const { return Store(ToInt(v), p); }
    base::Status operator()(int32_t* p) const {
      ASSIGN_OR_RETURN(int64_t n, ToInt(v));
      // Checked before the narrowing cast, which would otherwise drop the high bits: 1 << 40 would
      // become 0.
      if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
        return base::Errorf("converting driver value %d to int32: value out of range", n);
      }
      *p = static_cast<int32_t>(n);
      return base::OkStatus();
    }
    base::Status operator()(double* p) const { return Store(ToDouble(v), p); }
    base::Status operator()(bool* p) const { return Store(ToBool(v), p); }
    base::Status operator()(Bytes* p) const {
      if (v.kind() == Value::Kind::kBytes) {
        *p = v.bytes();
        return base::OkStatus();
      }
      RETURN_IF_ERROR(NotNull(v, "bytes"));
      return AssignText(v, &p->data);
    }
    base::Status operator()(Time* p) const {
      if (v.kind() != Value::Kind::kTime) return Unsupported(v, "time");
      *p = v.time();
      return base::OkStatus();
    }
    base::Status operator()(Value* p) const {
      *p = v;
      return base::OkStatus();
    }
    base::Status operator()(std::optional<std::string>* p) const {
      if (v.is_null()) {
        p->reset();
        return base::OkStatus();
      }
      // NULL has been dealt with above, so the conversion below has a text form for whatever kind
      // is left.
      std::string s;
      RETURN_IF_ERROR(AssignText(v, &s));
      *p = std::move(s);
      return base::OkStatus();
    }
    // NULL clears the optional and succeeds, while the plain int64 destination reports it as an
    // error; other values follow the same rules in both.
    base::Status operator()(std::optional<int64_t>* p) const {
      if (v.is_null()) {
        p->reset();
        return base::OkStatus();
      }
      ASSIGN_OR_RETURN(int64_t n, ToInt(v));
      *p = n;
      return base::OkStatus();
    }
    base::Status operator()(std::optional<double>* p) const {
      if (v.is_null()) {
        p->reset();
        return base::OkStatus();
      }
      ASSIGN_OR_RETURN(double d, ToDouble(v));
      *p = d;
      return base::OkStatus();
    }
  };
  return std::visit(Visitor{v}, p_);
}

}  // namespace sql
