// The values a template computes with: nothing, nil, booleans, integers, bytes, floats,
// texts and the data record. Plain value type; not synchronised.
#ifndef TMPL_VALUE_H_
#define TMPL_VALUE_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/format.h"
#include "tmpl/string_template.h"

namespace tmpl {

struct Value {
  enum class Kind : uint8_t {
    kInvalid,  // no value at all ("<no value>" when printed)
    kNil,      // the untyped nil handed to a function that takes any value
    kBool,
    kInt,
    kUint8,  // a byte, what indexing a text yields
    kFloat,
    kString,
    kData,  // the UsernameMetadata the template runs over
  };

  static Value Bool(bool b) {
    Value v;
    v.kind = Kind::kBool;
    v.b = b;
    return v;
  }
  static Value Int(int64_t i) {
    Value v;
    v.kind = Kind::kInt;
    v.i = i;
    return v;
  }
  static Value Byte(uint8_t u) {
    Value v;
    v.kind = Kind::kUint8;
    v.i = u;
    return v;
  }
  static Value Float(double f) {
    Value v;
    v.kind = Kind::kFloat;
    v.f = f;
    return v;
  }
  static Value String(std::string s) {
    Value v;
    v.kind = Kind::kString;
    v.s = std::move(s);
    return v;
  }
  static Value Data(const UsernameMetadata* d) {
    Value v;
    v.kind = Kind::kData;
    v.data = d;
    return v;
  }
  static Value Nil() {
    Value v;
    v.kind = Kind::kNil;
    return v;
  }

  bool valid() const { return kind != Kind::kInvalid; }

  Kind kind = Kind::kInvalid;
  bool b = false;
  int64_t i = 0;
  double f = 0;
  std::string s;
  const UsernameMetadata* data = nullptr;
};

// The type name of a value as messages and "%T" show it ("string", "int", ...).
std::string_view TypeName(const Value& v);

// A value's truth in conditions: false, 0, "" and no value are false; everything else true.
bool IsTrue(const Value& v);

// Storage for the fields of a record operand; must outlive the FmtArg made with it.
struct FieldArgs {
  base::FmtArg f[2] = {base::FmtArg(nullptr), base::FmtArg(nullptr)};
};

// The value as a formatting operand: records become base::FmtArg::Struct over *fields, no
// value and nil become the nil operand.
base::FmtArg ToFmtArg(const Value& v, FieldArgs* fields);

// Appends the value as print/"{{.}}" write it ("%v"); kInvalid writes `invalid_text`.
void AppendValue(std::string* out, const Value& v, std::string_view invalid_text);

}  // namespace tmpl

#endif  // TMPL_VALUE_H_
