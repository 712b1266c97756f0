/*
 * Converts protobuf Structs to configuration maps and back, and turns wire timestamps and requests
 * into the records of the operations model. On the way out, MapToStruct hands the root to
 * JSONToStruct, which calls JSONToValue for its members and is called back for nested objects;
 * both carry a depth count and stop at the first error. On the way in, StructToMap treats
 * top-level numbers itself and leaves the rest to ValueToJSON. The request builders copy fields
 * and share StatementsFromProto, while the update builder also converts a timestamp and can
 * refuse. No state is kept between calls.
 */
#include "dbplugin/marshalling.h"

#include <cmath>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"

namespace dbplugin {
namespace {

using google::protobuf::ListValue;
using google::protobuf::Struct;
using google::protobuf::Timestamp;
using google::protobuf::Value;

// Deeper maps than this are refused on the way out: a peer's parser rejects them anyway, and
// the recursion must stay bounded whatever an engine hands back. Maps that arrive from the host
// are far shallower, since the request parser has its own nesting limit.
constexpr int kMaxNesting = 100;

// Recurses through structs and lists and leaves each number a double, so a nested 3 stays 3.0. An
// explicit null and a value with no kind set both break out of the switch and become null.
ConfigMap ValueToJSON(const Value& v) {
  switch (v.kind_case()) {
    case Value::kNumberValue:
      return v.number_value();
    case Value::kStringValue:
      return v.string_value();
    case Value::kBoolValue:
      return v.bool_value();
    case Value::kStructValue: {
      // Starting from an explicit object keeps an empty struct an empty object instead of null;
      // the list case does the same with an array.
      ConfigMap out = ConfigMap::object();
      for (const auto& [key, item] : v.struct_value().fields()) out[key] = ValueToJSON(item);
      return out;
    }
    case Value::kListValue: {
      ConfigMap out = ConfigMap::array();
      for (const Value& item : v.list_value().values()) out.push_back(ValueToJSON(item));
      return out;
    }
    case Value::kNullValue:
    case Value::KIND_NOT_SET:
      break;
  }
  return nullptr;
}

// The signed integer of a float that is a whole number within the signed 64-bit range.
std::optional<int64_t> WholeNumber(double d) {
  // 2^63 is exactly representable; every double below it and at or above -2^63 fits.
  constexpr double kLimit = 9223372036854775808.0;
  // NaN compares false with both bounds, so the negated test rejects it. The range must be checked
  // before the cast, because casting an out-of-range double to int64_t is undefined. For example,
  // 2.5 floors to 2 and is refused, -7 passes, and -0.0 passes as plain 0.
  if (!(d >= -kLimit && d < kLimit) || std::floor(d) != d) return std::nullopt;
  return static_cast<int64_t>(d);
}

// Protobuf string fields must hold UTF-8, so the bytes are checked before they are stored. The
// quoted form in the message shows a bad byte as an escape such as \xff.
base::Status CheckUTF8(const std::string& s) {
  if (base::ValidUTF8(s)) return base::OkStatus();
  return base::Errorf("invalid UTF-8 in string: %q", s);
}

// Declared ahead because this function and JSONToStruct call each other.
base::Status JSONToValue(const ConfigMap& in, int depth, Value* out);

// `depth` is the level of this object itself, with the root at 1, so level 100 passes and level
// 101 is refused. After a failure `out` may be partly filled; MapToStruct discards it.
base::Status JSONToStruct(const ConfigMap& in, int depth, Struct* out) {
  if (depth > kMaxNesting) {
    return base::Errorf("configuration nested deeper than %d levels", kMaxNesting);
  }
  for (const auto& [key, item] : in.items()) {
    RETURN_IF_ERROR(CheckUTF8(key));
    // The depth is passed on unchanged because a scalar member adds no level; JSONToValue adds one
    // only when the item is an object or an array.
    RETURN_IF_ERROR(JSONToValue(item, depth, &(*out->mutable_fields())[key]));
  }
  return base::OkStatus();
}

base::Status JSONToValue(const ConfigMap& in, int depth, Value* out) {
  using T = ConfigMap::value_t;
  switch (in.type()) {
    case T::null:
      out->set_null_value(google::protobuf::NULL_VALUE);
      return base::OkStatus();
    case T::boolean:
      out->set_bool_value(in.get<bool>());
      return base::OkStatus();
    case T::number_integer:
      // A Struct number is a double, so integers beyond 2^53 in magnitude may be rounded. The
      // largest unsigned value, 18446744073709551615, goes out as 2^64.
      out->set_number_value(static_cast<double>(in.get<int64_t>()));
      return base::OkStatus();
    case T::number_unsigned:
      out->set_number_value(static_cast<double>(in.get<uint64_t>()));
      return base::OkStatus();
    case T::number_float:
      out->set_number_value(in.get<double>());
      return base::OkStatus();
    case T::string:
      RETURN_IF_ERROR(CheckUTF8(in.get_ref<const std::string&>()));
      out->set_string_value(in.get<std::string>());
      return base::OkStatus();
    case T::object:
      return JSONToStruct(in, depth + 1, out->mutable_struct_value());
    case T::array: {
      // Lists do not pass through JSONToStruct, so they check their own level here. Objects and
      // lists count alike towards the limit.
      if (depth + 1 > kMaxNesting) {
        return base::Errorf("configuration nested deeper than %d levels", kMaxNesting);
      }
      // Taken before the loop so that an empty array still selects the list kind.
      ListValue* list = out->mutable_list_value();
      for (const ConfigMap& item : in)
        RETURN_IF_ERROR(JSONToValue(item, depth + 1, list->add_values()));
      return base::OkStatus();
    }
    // These kinds have no counterpart in a protobuf Value and end in the error below.
    case T::binary:
    case T::discarded:
      break;
  }
  return base::Errorf("invalid type: %s", in.type_name());
}

}  // namespace

ConfigMap StructToMap(const Struct& s) {
  ConfigMap out = ConfigMap::object();
  for (const auto& [key, item] : s.fields()) {
    if (item.kind_case() == Value::kNumberValue) {
      // Only members directly under the root get here: 4 becomes an integer, while 2.5 and 1e300
      // fall through and stay doubles.
      if (std::optional<int64_t> n = WholeNumber(item.number_value())) {
        out[key] = *n;
        continue;
      }
    }
    out[key] = ValueToJSON(item);
  }
  return out;
}

base::Result<Struct> MapToStruct(const ConfigMap& config) {
  Struct out;
  // Null has to be accepted before the object check, which would refuse it.
  if (config.is_null()) return out;
  if (!config.is_object()) return base::Errorf("invalid type: %s", config.type_name());
  RETURN_IF_ERROR(JSONToStruct(config, 1, &out));
  return out;
}

// A zero field is left out entirely, so the zero timestamp gives an empty text and one with only
// nanoseconds starts with "nanos:".
std::string TimestampCompactText(const Timestamp& ts) {
  std::vector<std::string> fields;
  if (ts.seconds() != 0) fields.push_back(base::Format("seconds:%d", ts.seconds()));
  if (ts.nanos() != 0) fields.push_back(base::Format("nanos:%d", ts.nanos()));
  std::string out;
  for (const std::string& f : fields) {
    if (!out.empty()) out += ' ';
    out += f;
  }
  return out;
}

base::Result<Instant> TimestampToInstant(const Timestamp& ts) {
  // The seconds are checked before the nanoseconds, so a timestamp wrong in both is reported by
  // its seconds.
  if (ts.seconds() < kZeroInstantSeconds) {
    return base::Errorf("timestamp: %s before 0001-01-01", TimestampCompactText(ts));
  }
  if (ts.seconds() > kMaxInstantSeconds) {
    return base::Errorf("timestamp: %s after 10000-01-01", TimestampCompactText(ts));
  }
  if (ts.nanos() < 0 || ts.nanos() >= 1000000000) {
    return base::Errorf("timestamp: %s: nanos not in range [0, 1e9)", TimestampCompactText(ts));
  }
  return Instant::FromUnix(ts.seconds(), ts.nanos());
}

dbplugin::Statements StatementsFromProto(const v5::Statements& statements) {
  // The inner braces build the command list from the iterator range, copying the strings in order.
  return dbplugin::Statements{{statements.commands().begin(), statements.commands().end()}};
}

// An absent username_config would read as a default message with empty names and would not fail
// here.
NewUserRequest NewUserRequestFromProto(const v5::NewUserRequest& request, Instant expiration) {
  NewUserRequest out;
  out.username_config.display_name = request.username_config().display_name();
  out.username_config.role_name = request.username_config().role_name();
  out.statements = StatementsFromProto(request.statements());
  out.rollback_statements = StatementsFromProto(request.rollback_statements());
  out.credential_type = CredentialType(request.credential_type());
  out.password = request.password();
  out.public_key = request.public_key();
  out.subject = request.subject();
  out.expiration = expiration;
  return out;
}

base::Result<UpdateUserRequest> UpdateUserRequestFromProto(const v5::UpdateUserRequest& request) {
  UpdateUserRequest out;
  // An empty new password counts as no password change, and the statements sent with it are
  // dropped too.
  if (request.has_password() && !request.password().new_password().empty()) {
    out.password = ChangePassword{request.password().new_password(),
                                  StatementsFromProto(request.password().statements())};
  }
  if (request.has_public_key() && !request.public_key().new_public_key().empty()) {
    out.public_key = ChangePublicKey{request.public_key().new_public_key(),
                                     StatementsFromProto(request.public_key().statements())};
  }
  // The inner presence test matters: an unset timestamp reads as 0 seconds, a valid instant in
  // 1970 that would pass for a real change.
  if (request.has_expiration() && request.expiration().has_new_expiration()) {
    base::Result<Instant> when = TimestampToInstant(request.expiration().new_expiration());
    if (!when.ok()) {
      return base::Error::New("unable to parse new expiration: " + when.error().text());
    }
    out.expiration =
        ChangeExpiration{*when, StatementsFromProto(request.expiration().statements())};
  }
  out.username = request.username();
  out.credential_type = CredentialType(request.credential_type());
  out.self_managed_password = request.self_managed_password();
  // The zero instant is not a change by itself, yet it stays in `out.expiration` when a password
  // or public key change carries the request.
  bool expiration_change = out.expiration.has_value() && !out.expiration->new_expiration.IsZero();
  // The username, credential type and self-managed password do not count as changes, so a request
  // with only those is refused.
  if (!out.password && !out.public_key && !expiration_change) {
    return base::Error::New("update user request has no changes");
  }
  return out;
}

DeleteUserRequest DeleteUserRequestFromProto(const v5::DeleteUserRequest& request) {
  DeleteUserRequest out;
  out.username = request.username();
  out.statements = StatementsFromProto(request.statements());
  return out;
}

}  // namespace dbplugin
