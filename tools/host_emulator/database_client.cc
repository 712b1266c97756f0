/*
 * Turns method calls, or a method name with JSON text, into unary gRPC calls on three stubs that
 * share one channel. The typed methods go straight to Call, which builds a context from the
 * options and pairs status with reply. CallByName adds a layer on top: it looks the name up,
 * CallJSON checks and parses the text, the matching typed method runs, and the reply is printed
 * back to JSON. Bad input comes back as a status too, so callers handle a refused request and a
 * failed call in the same way.
 */
#include "tools/host_emulator/database_client.h"

#include <functional>
#include <map>

#include <google/protobuf/util/json_util.h>
#include <grpcpp/client_context.h>

#include "tools/host_emulator/json_text.h"

namespace host_emulator {
namespace {

// The canonical names of the status codes 0 to 16, in order.
const char* CodeName(grpc::StatusCode code) {
  static const char* const kNames[] = {"OK",
                                       "CANCELLED",
                                       "UNKNOWN",
                                       "INVALID_ARGUMENT",
                                       "DEADLINE_EXCEEDED",
                                       "NOT_FOUND",
                                       "ALREADY_EXISTS",
                                       "PERMISSION_DENIED",
                                       "RESOURCE_EXHAUSTED",
                                       "FAILED_PRECONDITION",
                                       "ABORTED",
                                       "OUT_OF_RANGE",
                                       "UNIMPLEMENTED",
                                       "INTERNAL",
                                       "UNAVAILABLE",
                                       "DATA_LOSS",
                                       "UNAUTHENTICATED"};
  // The range check guards the table lookup: 5 gives "NOT_FOUND", while 17 or -1 gives "CODE", and
  // FormatStatus still prints the number next to it.
  int n = static_cast<int>(code);
  return n >= 0 && n < 17 ? kNames[n] : "CODE";
}

// Must run before the call starts, since metadata and deadline are read from the context at that
// point. Entries are added, not replaced: a "multiplex_id" in `options.metadata` goes out beside
// the one from `options.multiplex_id`.
void Prepare(const CallOptions& options, grpc::ClientContext* ctx) {
  if (options.multiplex_id) ctx->AddMetadata("multiplex_id", *options.multiplex_id);
  for (const auto& [key, value] : options.metadata) ctx->AddMetadata(key, value);
  // The deadline is a point in time, fixed here: the default 30000 ms means 30 seconds from now. A
  // negative timeout, like zero, sets none.
  if (options.timeout.count() > 0) {
    ctx->set_deadline(std::chrono::system_clock::now() + options.timeout);
  }
}

// Runs one unary call through `method` of a stub.
template <typename Stub, typename Request, typename Reply>
CallResult<Reply> Call(Stub* stub,
                       grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Reply*),
                       const Request& request, const CallOptions& options) {
  // A ClientContext serves one call only, so each call makes its own. That also leaves the stub as
  // the only object that concurrent calls share here.
  grpc::ClientContext ctx;
  Prepare(options, &ctx);
  CallResult<Reply> result;
  result.status = (stub->*method)(&ctx, request, &result.reply);
  return result;
}

// Parses `json` into a request and runs the call; the reply comes back printed.
template <typename Request, typename Reply>
CallResult<std::string> CallJSON(const std::string& json,
                                 std::function<CallResult<Reply>(const Request&)> run) {
  Request request;
  // Empty text skips both checks and leaves the request with its default values, just as "{}"
  // would.
  if (!json.empty()) {
    // Syntax is checked before the protobuf parser sees the text, so that broken JSON and
    // well-formed JSON of the wrong shape get different messages.
    if (std::string syntax = JSONSyntaxError(json); !syntax.empty()) {
      return {grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "request is not JSON: " + syntax),
              ""};
    }
    // With the default options an unknown field name is an error, so a misspelt field is refused
    // here and not silently dropped.
    auto parsed = google::protobuf::util::JsonStringToMessage(json, &request);
    if (!parsed.ok()) {
      return {grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                           "request does not parse: " + OneLine(std::string(parsed.message()))),
              ""};
    }
  }
  CallResult<Reply> got = run(request);
  // A failed call gives an empty string. A successful reply with nothing set gives "{}", so the
  // two stay distinct.
  return {got.status, got.ok() ? FormatMessage(got.reply) : ""};
}

}  // namespace

// For example, code 5 with message "no user" prints as "NOT_FOUND (5): no user"; for OK any
// message is dropped.
std::string FormatStatus(const grpc::Status& status) {
  if (status.ok()) return "OK";
  return std::string(CodeName(status.error_code())) + " (" +
         std::to_string(static_cast<int>(status.error_code())) +
         "): " + OneLine(status.error_message());
}

std::string FormatMessage(const google::protobuf::Message& message) {
  google::protobuf::util::JsonPrintOptions options;
  // Without this the printer would turn names into lowerCamelCase, and a field user_name would
  // show as userName.
  options.preserve_proto_field_names = true;
  std::string out;
  auto printed = google::protobuf::util::MessageToJsonString(message, &out, options);
  // The function returns plain text, so a printing failure is reported inside that text.
  if (!printed.ok()) return "<unprintable: " + std::string(printed.message()) + ">";
  return out;
}

const std::vector<std::string>& MethodNames() {
  // Built on first use and never deleted, so the returned reference stays valid even while other
  // statics are destroyed at exit. Keep the names in step with the table in CallByName: a name
  // listed only here would be answered with "unknown method".
  static const std::vector<std::string>* const kNames = new std::vector<std::string>{
      "Database/Initialize",   "Database/NewUser",
      "Database/UpdateUser",   "Database/DeleteUser",
      "Database/Type",         "Database/Close",
      "PluginVersion/Version", "PluginMultiplexing/MultiplexingSupport"};
  return *kNames;
}

// Each stub holds its own share of the channel, so the channel lives at least as long as this
// client.
DatabaseClient::DatabaseClient(std::shared_ptr<grpc::Channel> channel)
    : database_(v5::Database::NewStub(channel)),
      version_(::logical::PluginVersion::NewStub(channel)),
      multiplexing_(::pluginutil::multiplexing::PluginMultiplexing::NewStub(channel)) {}

CallResult<v5::InitializeResponse> DatabaseClient::Initialize(const v5::InitializeRequest& request,
                                                              const CallOptions& options) const {
  return Call(database_.get(), &v5::Database::Stub::Initialize, request, options);
}

CallResult<v5::NewUserResponse> DatabaseClient::NewUser(const v5::NewUserRequest& request,
                                                        const CallOptions& options) const {
  return Call(database_.get(), &v5::Database::Stub::NewUser, request, options);
}

CallResult<v5::UpdateUserResponse> DatabaseClient::UpdateUser(const v5::UpdateUserRequest& request,
                                                              const CallOptions& options) const {
  return Call(database_.get(), &v5::Database::Stub::UpdateUser, request, options);
}

CallResult<v5::DeleteUserResponse> DatabaseClient::DeleteUser(const v5::DeleteUserRequest& request,
                                                              const CallOptions& options) const {
  return Call(database_.get(), &v5::Database::Stub::DeleteUser, request, options);
}

CallResult<v5::TypeResponse> DatabaseClient::Type(const CallOptions& options) const {
  return Call(database_.get(), &v5::Database::Stub::Type, v5::Empty(), options);
}

CallResult<v5::Empty> DatabaseClient::Close(const CallOptions& options) const {
  return Call(database_.get(), &v5::Database::Stub::Close, v5::Empty(), options);
}

CallResult<::logical::VersionReply> DatabaseClient::Version(const CallOptions& options) const {
  return Call(version_.get(), &::logical::PluginVersion::Stub::Version, ::logical::Empty(),
              options);
}

CallResult<::pluginutil::multiplexing::MultiplexingSupportResponse>
DatabaseClient::MultiplexingSupport(const CallOptions& options) const {
  return Call(multiplexing_.get(),
              &::pluginutil::multiplexing::PluginMultiplexing::Stub::MultiplexingSupport,
              ::pluginutil::multiplexing::MultiplexingSupportRequest(), options);
}

CallResult<std::string> DatabaseClient::CallByName(const std::string& method,
                                                   const std::string& json,
                                                   const CallOptions& options) const {
  namespace mx = ::pluginutil::multiplexing;
  using Runner = std::function<CallResult<std::string>()>;
  // The table is built anew on every call because its runners capture this call's `json` and
  // `options` by reference. They must not outlive the function. Building it sends nothing; only
  // the runner that is picked makes a call.
  const std::map<std::string, Runner> runners = {
      {"Database/Initialize",
       [&] {
         return CallJSON<v5::InitializeRequest, v5::InitializeResponse>(
             json, [&](const auto& r) { return Initialize(r, options); });
       }},
      {"Database/NewUser",
       [&] {
         return CallJSON<v5::NewUserRequest, v5::NewUserResponse>(
             json, [&](const auto& r) { return NewUser(r, options); });
       }},
      {"Database/UpdateUser",
       [&] {
         return CallJSON<v5::UpdateUserRequest, v5::UpdateUserResponse>(
             json, [&](const auto& r) { return UpdateUser(r, options); });
       }},
      {"Database/DeleteUser",
       [&] {
         return CallJSON<v5::DeleteUserRequest, v5::DeleteUserResponse>(
             json, [&](const auto& r) { return DeleteUser(r, options); });
       }},
      {"Database/Type",
       [&] {
         // The text is still parsed and can be refused, but the parsed request is then ignored,
         // because Type sends its own empty one. Close, Version and MultiplexingSupport work the
         // same way.
         return CallJSON<v5::Empty, v5::TypeResponse>(json,
                                                      [&](const auto&) { return Type(options); });
       }},
      {"Database/Close",
       [&] {
         return CallJSON<v5::Empty, v5::Empty>(json, [&](const auto&) { return Close(options); });
       }},
      {"PluginVersion/Version",
       [&] {
         return CallJSON<::logical::Empty, ::logical::VersionReply>(
             json, [&](const auto&) { return Version(options); });
       }},
      {"PluginMultiplexing/MultiplexingSupport",
       [&] {
         return CallJSON<mx::MultiplexingSupportRequest, mx::MultiplexingSupportResponse>(
             json, [&](const auto&) { return MultiplexingSupport(options); });
       }},
  };
  // The match is exact, including case and the service prefix: "Type" alone is unknown.
  auto it = runners.find(method);
  if (it == runners.end()) {
    return {grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "unknown method: " + method), ""};
  }
  return it->second();
}

}  // namespace host_emulator
