/*
 * Inspects and prints template values by switching on the kind tag, which decides which member of
 * the value is read. Texts, booleans, integers and bytes are appended directly, while nil, floats
 * and records pass through ToFmtArg into the shared "%v" formatter. TypeName also supplies the
 * record's type name there.
 */
#include "tmpl/value.h"

#include <span>

namespace tmpl {

std::string_view TypeName(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kInvalid:
      return "<no value>";
    case Value::Kind::kNil:
      return "<nil>";
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kInt:
      return "int";
    case Value::Kind::kUint8:
      return "uint8";
    case Value::Kind::kFloat:
      return "float64";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kData:
      return "tmpl.UsernameMetadata";
  }
  // Reached only if kind holds a number outside the enumerators.
  return "";
}

bool IsTrue(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kInvalid:
    case Value::Kind::kNil:
      return false;
    case Value::Kind::kBool:
      return v.b;
    case Value::Kind::kInt:
    case Value::Kind::kUint8:
      return v.i != 0;
    case Value::Kind::kFloat:
      // Negative zero counts as false, but NaN is true because it compares unequal to 0.
      return v.f != 0;
    case Value::Kind::kString:
      return !v.s.empty();
    case Value::Kind::kData:
      return true;
  }
  return false;
}

// Writes to *fields only for a record, which must then have a non-null data pointer.
base::FmtArg ToFmtArg(const Value& v, FieldArgs* fields) {
  static constexpr std::string_view kNames[] = {"DisplayName", "RoleName"};
  switch (v.kind) {
    case Value::Kind::kInvalid:
    case Value::Kind::kNil:
      return base::FmtArg(nullptr);
    case Value::Kind::kBool:
      return base::FmtArg(v.b);
    case Value::Kind::kInt:
      return base::FmtArg(static_cast<long long>(v.i)).WithTypeName("int");
    case Value::Kind::kUint8:
      return base::FmtArg(static_cast<unsigned char>(v.i));
    case Value::Kind::kFloat:
      return base::FmtArg(v.f);
    case Value::Kind::kString:
      return base::FmtArg(v.s);
    case Value::Kind::kData:
      break;
  }
  // The order must match kNames, since names and fields are paired by position.
  fields->f[0] = base::FmtArg(v.data->display_name);
  fields->f[1] = base::FmtArg(v.data->role_name);
  return base::FmtArg::Struct(TypeName(v), fields->f, kNames);
}

void AppendValue(std::string* out, const Value& v, std::string_view invalid_text) {
  switch (v.kind) {
    case Value::Kind::kInvalid:
      out->append(invalid_text);
      return;
    case Value::Kind::kString:
      out->append(v.s);
      return;
    case Value::Kind::kBool:
      out->append(v.b ? "true" : "false");
      return;
    case Value::Kind::kInt:
    case Value::Kind::kUint8:
      // A byte prints as its number, so the byte for 'A' gives "65".
      out->append(std::to_string(v.i));
      return;
    default:
      break;
  }
  // Declared before the operand list so that the record's fields are still alive while FormatV
  // reads them.
  FieldArgs fields;
  const base::FmtArg list[] = {ToFmtArg(v, &fields)};
  out->append(base::FormatV("%v", list));
}

}  // namespace tmpl
