// The conversions between the database service's wire messages and the engine's records, on
// arbitrary messages. The input's first byte picks the message ('s' Struct, 't' Timestamp, 'u'
// UpdateUserRequest, else NewUserRequest and DeleteUserRequest); the rest is the message in
// protobuf text form, or else in wire form (seeds stay readable, the fuzzer may write either).
// A Struct becomes
// a configuration map that converts back to a Struct, and that Struct converts to the same map
// again; timestamps become instants only within 0001..9999 and keep their seconds and
// nanoseconds; an update request becomes a record only when it changes something.
#include <cstddef>
#include <cstdint>
#include <string>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/timestamp.pb.h>

#include "dbplugin/database.h"
#include "dbplugin/marshalling.h"
#include "fuzz/fuzz_check.h"
#include "sdk/database/dbplugin/v5/proto/database.pb.h"

namespace {

// The wire form of `m` with map entries in key order, so equal messages give equal bytes.
std::string Deterministic(const google::protobuf::Message& m) {
  std::string out;
  {
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    FUZZ_CHECK(m.SerializeToCodedStream(&coded));
  }
  return out;
}

// Swallows the text parser's complaints: most fuzzed texts are no message.
class Quiet : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int, int, const std::string&) override {}
  void AddWarning(int, int, const std::string&) override {}
};

// Reads `m` from `in` in text form, else in wire form.
bool Parse(const std::string& in, google::protobuf::Message* m) {
  google::protobuf::TextFormat::Parser parser;
  Quiet quiet;
  parser.RecordErrorsTo(&quiet);
  return parser.ParseFromString(in, m) || m->ParseFromString(in);
}

void CheckStruct(const std::string& wire) {
  google::protobuf::Struct s;
  if (!Parse(wire, &s)) return;
  const dbplugin::ConfigMap map = dbplugin::StructToMap(s);
  base::Result<google::protobuf::Struct> back = dbplugin::MapToStruct(map);
  if (!back.ok()) {
    // Only the text form lets a string that is not UTF-8 into a message; the wire form, which
    // is what the host sends, refuses it.
    FUZZ_CHECK(back.error().text().find("invalid UTF-8") != std::string::npos);
    return;
  }
  base::Result<google::protobuf::Struct> again =
      dbplugin::MapToStruct(dbplugin::StructToMap(*back));
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(Deterministic(*back) == Deterministic(*again));
}

void CheckTimestamp(const std::string& wire) {
  google::protobuf::Timestamp ts;
  if (!Parse(wire, &ts)) return;
  const bool in_range = ts.seconds() >= dbplugin::kZeroInstantSeconds &&
                        ts.seconds() <= dbplugin::kMaxInstantSeconds && ts.nanos() >= 0 &&
                        ts.nanos() < 1000000000;
  base::Result<dbplugin::Instant> instant = dbplugin::TimestampToInstant(ts);
  FUZZ_CHECK(instant.ok() == in_range);
  if (!instant.ok()) return;
  FUZZ_CHECK(instant->seconds == ts.seconds());
  FUZZ_CHECK(instant->nanos == ts.nanos());
}

void CheckUpdate(const std::string& wire) {
  dbplugin::v5::UpdateUserRequest request;
  if (!Parse(wire, &request)) return;
  base::Result<dbplugin::UpdateUserRequest> record = dbplugin::UpdateUserRequestFromProto(request);
  if (!record.ok()) {
    FUZZ_CHECK(!record.error().text().empty());
    return;
  }
  FUZZ_CHECK(record->username == request.username());
  const bool expiration_change =
      record->expiration.has_value() && !record->expiration->new_expiration.IsZero();
  FUZZ_CHECK(record->password.has_value() || record->public_key.has_value() || expiration_change);
  if (record->password) {
    FUZZ_CHECK(record->password->new_password == request.password().new_password());
    FUZZ_CHECK(!record->password->new_password.empty());
  }
}

void CheckNewAndDelete(const std::string& wire) {
  dbplugin::v5::NewUserRequest request;
  if (Parse(wire, &request)) {
    const dbplugin::NewUserRequest record =
        dbplugin::NewUserRequestFromProto(request, dbplugin::Instant{});
    FUZZ_CHECK(record.password == request.password());
    FUZZ_CHECK(record.statements.commands.size() ==
               static_cast<size_t>(request.statements().commands_size()));
  }
  dbplugin::v5::DeleteUserRequest remove;
  if (Parse(wire, &remove)) {
    const dbplugin::DeleteUserRequest record = dbplugin::DeleteUserRequestFromProto(remove);
    FUZZ_CHECK(record.username == remove.username());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string wire(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 's':
      CheckStruct(wire);
      break;
    case 't':
      CheckTimestamp(wire);
      break;
    case 'u':
      CheckUpdate(wire);
      break;
    default:
      CheckNewAndDelete(wire);
  }
  return 0;
}
