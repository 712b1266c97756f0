// The wire definitions as the host's client sees them: descriptor names, messages in order,
// field numbers, names and types, and a few encodings byte for byte.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "sdk/database/dbplugin/v5/proto/database.grpc.pb.h"
#include "sdk/helper/pluginutil/multiplexing.grpc.pb.h"
#include "sdk/logical/version.grpc.pb.h"

namespace dbplugin {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Turns bytes into upper-case hex pairs with one space between them: the bytes 8 and 1 become "08
// 01", and empty input gives an empty string.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char from a byte above 7F would make the shift below a negative
  // index.
  for (unsigned char c : bytes) {
    // The high four bits come first, then the low four: 6F gives 6 and 15, hence '6' and 'F'.
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// "name:number:type" for each field, type being the scalar name or the message's full name,
// with "repeated " in front of repeated fields.
std::vector<std::string> FieldsOf(const google::protobuf::Descriptor* d) {
  std::vector<std::string> out;
  // Fields come in the order of their declaration, not by number, so a reordered declaration fails
  // the comparison even if the encoding stays the same.
  for (int i = 0; i < d->field_count(); i++) {
    const FieldDescriptor* f = d->field(i);
    // For a message field type_name() says just "message", so the full name is taken to tell which
    // message it is.
    std::string type = f->type() == FieldDescriptor::TYPE_MESSAGE ? f->message_type()->full_name()
                                                                  : f->type_name();
    std::string label = f->is_repeated() ? "repeated " : "";
    out.push_back(label + f->name() + ":" + std::to_string(f->number()) + ":" + type);
    // Catches proto3 `optional` fields too, since each of those sits in a synthetic oneof.
    EXPECT_EQ(f->containing_oneof(), nullptr);
  }
  return out;
}

struct MessageCase {
  std::string name;
  std::vector<std::string> fields;
};

// Compares one linked-in .proto file with the expected package, imports and messages, order
// included. An ASSERT that fails in here leaves this helper only; the calling test goes on with
// its next statement.
void ExpectFile(const char* file, const char* package, std::vector<std::string> deps,
                const std::vector<MessageCase>& messages) {
  // Finds the file by the path under which it was compiled, so a different path gives null just as
  // an unlinked file does.
  const FileDescriptor* fd = DescriptorPool::generated_pool()->FindFileByName(file);
  ASSERT_NE(fd, nullptr) << file;
  EXPECT_EQ(fd->package(), package);
  EXPECT_EQ(fd->syntax(), FileDescriptor::SYNTAX_PROTO3);
  std::vector<std::string> got_deps;
  for (int i = 0; i < fd->dependency_count(); i++) got_deps.push_back(fd->dependency(i)->name());
  EXPECT_EQ(got_deps, deps);
  EXPECT_EQ(fd->enum_type_count(), 0);
  // Must stop here on a mismatch, because the loop below uses the expected count to index the
  // actual messages.
  ASSERT_EQ(fd->message_type_count(), static_cast<int>(messages.size())) << file;
  for (size_t i = 0; i < messages.size(); i++) {
    EXPECT_EQ(fd->message_type(i)->name(), messages[i].name);
    EXPECT_EQ(FieldsOf(fd->message_type(i)), messages[i].fields) << messages[i].name;
  }
}

TEST(WireTest, DatabaseDescriptor) {
  const std::string struct_type = "google.protobuf.Struct", timestamp = "google.protobuf.Timestamp";
  const std::string statements = "dbplugin.v5.Statements";
  ExpectFile(
      "sdk/database/dbplugin/v5/proto/database.proto", "dbplugin.v5",
      {"google/protobuf/struct.proto", "google/protobuf/timestamp.proto"},
      {
          {"InitializeRequest", {"config_data:1:" + struct_type, "verify_connection:2:bool"}},
          {"InitializeResponse", {"config_data:1:" + struct_type}},
          {"NewUserRequest",
           {"username_config:1:dbplugin.v5.UsernameConfig", "password:2:string",
            "expiration:3:" + timestamp, "statements:4:" + statements,
            "rollback_statements:5:" + statements, "credential_type:6:int32", "public_key:7:bytes",
            "subject:8:string"}},
          {"UsernameConfig", {"display_name:1:string", "role_name:2:string"}},
          {"NewUserResponse", {"username:1:string"}},
          {"UpdateUserRequest",
           {"username:1:string", "password:2:dbplugin.v5.ChangePassword",
            "expiration:3:dbplugin.v5.ChangeExpiration", "public_key:4:dbplugin.v5.ChangePublicKey",
            "credential_type:5:int32", "self_managed_password:6:string"}},
          {"ChangePassword", {"new_password:1:string", "statements:2:" + statements}},
          {"ChangePublicKey", {"new_public_key:1:bytes", "statements:2:" + statements}},
          {"ChangeExpiration", {"new_expiration:1:" + timestamp, "statements:2:" + statements}},
          {"UpdateUserResponse", {}},
          {"DeleteUserRequest", {"username:1:string", "statements:2:" + statements}},
          {"DeleteUserResponse", {}},
          {"TypeResponse", {"Type:1:string"}},
          {"Statements", {"repeated Commands:1:string"}},
          {"Empty", {}},
      });
  // gRPC builds its request paths from this full name and the method name, as in
  // /dbplugin.v5.Database/Initialize, so a rename would cut off existing clients.
  const auto* svc = DescriptorPool::generated_pool()->FindServiceByName("dbplugin.v5.Database");
  ASSERT_NE(svc, nullptr);
  std::vector<std::string> methods;
  for (int i = 0; i < svc->method_count(); i++) {
    const auto* m = svc->method(i);
    // The signature strings below do not show streaming, so it is ruled out separately.
    EXPECT_FALSE(m->client_streaming() || m->server_streaming());
    // Builds strings such as "Type(Empty)TypeResponse" from short names, without the package.
    methods.push_back(m->name() + "(" + m->input_type()->name() + ")" + m->output_type()->name());
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"Initialize(InitializeRequest)InitializeResponse",
                                               "NewUser(NewUserRequest)NewUserResponse",
                                               "UpdateUser(UpdateUserRequest)UpdateUserResponse",
                                               "DeleteUser(DeleteUserRequest)DeleteUserResponse",
                                               "Type(Empty)TypeResponse", "Close(Empty)Empty"}));
  // The default JSON name drops underscores and capitalises the letter after each, but leaves the
  // first letter alone: "Type" stays as it is, while config_data becomes configData.
  const auto* type = v5::TypeResponse::descriptor()->FindFieldByName("Type");
  EXPECT_EQ(type->json_name(), "Type");
  EXPECT_EQ(v5::InitializeRequest::descriptor()->FindFieldByName("config_data")->json_name(),
            "configData");
}

TEST(WireTest, VersionAndMultiplexingDescriptors) {
  ExpectFile("sdk/logical/version.proto", "logical", {},
             {{"Empty", {}}, {"VersionReply", {"plugin_version:1:string"}}});
  ExpectFile(
      "sdk/helper/pluginutil/multiplexing.proto", "pluginutil.multiplexing", {},
      {{"MultiplexingSupportRequest", {}}, {"MultiplexingSupportResponse", {"supported:1:bool"}}});
  const auto* pool = DescriptorPool::generated_pool();
  // One lookup by full name covers the package, the service and the method; a change in any of
  // them gives null.
  const auto* version = pool->FindMethodByName("logical.PluginVersion.Version");
  ASSERT_NE(version, nullptr);
  // The full name matters here, since dbplugin.v5 has an Empty message as well.
  EXPECT_EQ(version->input_type()->full_name(), "logical.Empty");
  const auto* probe =
      pool->FindMethodByName("pluginutil.multiplexing.PluginMultiplexing.MultiplexingSupport");
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->output_type()->full_name(),
            "pluginutil.multiplexing.MultiplexingSupportResponse");
}

TEST(WireTest, Encodings) {
  v5::TypeResponse type;
  // The C++ accessor is lower-case although the field is named Type; only the field number reaches
  // the wire.
  type.set_type("oci8");
  // The tag is field 1 shifted left by three plus wire type 2, so 0A; then come the length 4 and
  // the ASCII bytes of "oci8".
  EXPECT_EQ(Hex(type.SerializeAsString()), "0A 04 6F 63 69 38");

  pluginutil::multiplexing::MultiplexingSupportResponse supported;
  supported.set_supported(true);
  // Field 1 with wire type 0 gives the tag 08, followed by the varint 1 for true.
  EXPECT_EQ(Hex(supported.SerializeAsString()), "08 01");

  v5::UpdateUserRequest update;
  update.set_username("u");
  // Merely asking for the mutable submessage marks it present, though nothing in it is set.
  update.mutable_password();
  // The name takes 0A 01 75; the empty password message still takes a tag and a zero length, 12
  // 00, so a reader can tell it from an absent one.
  EXPECT_EQ(Hex(update.SerializeAsString()), "0A 01 75 12 00");

  v5::NewUserRequest parsed;
  // The explicit length of 2 keeps the zero byte, at which a plain C string would end. The input
  // is field 1 with length zero.
  ASSERT_TRUE(parsed.ParseFromString(std::string("\x0a\x00", 2)));
  // The reverse direction: a zero-length message counts as present, while fields missing from the
  // input stay absent.
  EXPECT_TRUE(parsed.has_username_config());
  EXPECT_FALSE(parsed.has_expiration());
  EXPECT_FALSE(parsed.has_statements());
}

}  // namespace
}  // namespace dbplugin
