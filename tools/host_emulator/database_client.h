// Host-side client of the database plugin's three services (dbplugin.v5.Database,
// logical.PluginVersion, pluginutil.multiplexing.PluginMultiplexing) over a gRPC channel, for
// the host emulator and tests. Every call may carry a "multiplex_id"; every outcome prints for a
// person. A DatabaseClient is thread-safe: calls may run on any number of threads at once.
#ifndef TOOLS_HOST_EMULATOR_DATABASE_CLIENT_H_
#define TOOLS_HOST_EMULATOR_DATABASE_CLIENT_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/message.h>
#include <grpcpp/channel.h>
#include <grpcpp/support/status.h>

#include "sdk/database/dbplugin/v5/proto/database.grpc.pb.h"
#include "sdk/helper/pluginutil/multiplexing.grpc.pb.h"
#include "sdk/logical/version.grpc.pb.h"

namespace host_emulator {

namespace v5 = ::dbplugin::v5;

// Per-call settings.
struct CallOptions {
  // Sent as the "multiplex_id" metadata entry when set.
  std::optional<std::string> multiplex_id;
  // Further metadata entries, sent as given (a key may repeat).
  std::vector<std::pair<std::string, std::string>> metadata;
  // Time allowed for the call; zero means no deadline.
  std::chrono::milliseconds timeout{30000};
};

// The outcome of one call: its status and, when the status is OK, its reply.
template <typename Reply>
struct CallResult {
  grpc::Status status;
  Reply reply;

  bool ok() const { return status.ok(); }
};

// "OK" or "CODE_NAME (n): message", on one line (line breaks in the message as \n and \r).
std::string FormatStatus(const grpc::Status& status);
// The message as JSON with the wire field names, empty fields left out ("{}" for none).
std::string FormatMessage(const google::protobuf::Message& message);
// FormatStatus, then on success the reply as FormatMessage prints it, on the next line.
template <typename Reply>
std::string FormatResult(const CallResult<Reply>& result) {
  std::string out = FormatStatus(result.status);
  if (result.ok()) out += "\n" + FormatMessage(result.reply);
  return out;
}

// The methods one can call by name, as "Service/Method" with the short service name:
// "Database/Initialize", ..., "Database/Close", "PluginVersion/Version",
// "PluginMultiplexing/MultiplexingSupport".
const std::vector<std::string>& MethodNames();

class DatabaseClient {
 public:
  explicit DatabaseClient(std::shared_ptr<grpc::Channel> channel);

  CallResult<v5::InitializeResponse> Initialize(const v5::InitializeRequest& request,
                                                const CallOptions& options = {}) const;
  CallResult<v5::NewUserResponse> NewUser(const v5::NewUserRequest& request,
                                          const CallOptions& options = {}) const;
  CallResult<v5::UpdateUserResponse> UpdateUser(const v5::UpdateUserRequest& request,
                                                const CallOptions& options = {}) const;
  CallResult<v5::DeleteUserResponse> DeleteUser(const v5::DeleteUserRequest& request,
                                                const CallOptions& options = {}) const;
  CallResult<v5::TypeResponse> Type(const CallOptions& options = {}) const;
  CallResult<v5::Empty> Close(const CallOptions& options = {}) const;
  CallResult<::logical::VersionReply> Version(const CallOptions& options = {}) const;
  CallResult<::pluginutil::multiplexing::MultiplexingSupportResponse> MultiplexingSupport(
      const CallOptions& options = {}) const;

  // Calls `method` (one of MethodNames()) with the request given as JSON ("" or "{}" for an
  // empty request); returns the status and the reply as FormatMessage prints it. A request
  // that is not JSON ("request is not JSON: " and where), that does not fit the method's
  // request ("request does not parse: ..."), or an unknown method gives InvalidArgument with a
  // one-line message, without any call.
  CallResult<std::string> CallByName(const std::string& method, const std::string& request_json,
                                     const CallOptions& options = {}) const;

 private:
  std::unique_ptr<v5::Database::Stub> database_;
  std::unique_ptr<::logical::PluginVersion::Stub> version_;
  std::unique_ptr<::pluginutil::multiplexing::PluginMultiplexing::Stub> multiplexing_;
};

}  // namespace host_emulator

#endif  // TOOLS_HOST_EMULATOR_DATABASE_CLIENT_H_
