// Conversions between the wire messages of the database service and the records of the
// operations model: Structs and configuration maps, Timestamps and instants, and the request
// records built from wire requests. Pure functions; safe from any thread.
#ifndef DBPLUGIN_MARSHALLING_H_
#define DBPLUGIN_MARSHALLING_H_

#include <string>

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/timestamp.pb.h>

#include "base/result.h"
#include "dbplugin/database.h"
#include "sdk/database/dbplugin/v5/proto/database.pb.h"

namespace dbplugin {

// Seconds of 9999-12-31T23:59:59Z, the last second an instant may hold.
inline constexpr int64_t kMaxInstantSeconds = 253402300799;

// The configuration map of `s`: numbers are floats, except that top-level whole numbers within
// the signed 64-bit range become signed integers. An empty Struct gives an empty map.
ConfigMap StructToMap(const google::protobuf::Struct& s);

// The Struct of `config` (an object; null gives an empty Struct). Fails on a key or string that
// is not valid UTF-8, on a value kind a Struct cannot hold, or on nesting deeper than a peer
// could parse.
base::Result<google::protobuf::Struct> MapToStruct(const ConfigMap& config);

// `ts` in the compact text form of its non-zero fields, e.g. "seconds:1 nanos:-1".
std::string TimestampCompactText(const google::protobuf::Timestamp& ts);

// The instant of `ts`; fails when its seconds lie outside 0001-01-01..9999-12-31 or its
// nanoseconds outside [0, 1e9).
base::Result<Instant> TimestampToInstant(const google::protobuf::Timestamp& ts);

// The commands of `statements`, or none.
dbplugin::Statements StatementsFromProto(const v5::Statements& statements);

// The NewUser record of a wire request whose username_config the caller has checked, with the
// already converted `expiration`.
NewUserRequest NewUserRequestFromProto(const v5::NewUserRequest& request, Instant expiration);

// The UpdateUser record of a wire request: absent or empty changes are dropped; fails with
// "unable to parse new expiration: ..." or "update user request has no changes".
base::Result<UpdateUserRequest> UpdateUserRequestFromProto(const v5::UpdateUserRequest& request);

// The DeleteUser record of a wire request.
DeleteUserRequest DeleteUserRequestFromProto(const v5::DeleteUserRequest& request);

}  // namespace dbplugin

#endif  // DBPLUGIN_MARSHALLING_H_
