/*
 * Plays the host's side of the plugin's auxiliary gRPC services: health, shutdown, reflection and
 * streamed output. HostClient owns one channel, and each of its calls makes a fresh stub and a
 * context with a deadline, then turns a failed status into an error that names the call.
 * Reflection goes through one template that is filled in with the types of either protocol
 * generation. StdioStream stands apart: it reads on its own thread, with no deadline, until the
 * stream ends or is cancelled.
 */
#include "tools/host_emulator/host_client.h"

#include <google/protobuf/descriptor.pb.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "base/format.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "grpc/reflection/v1/reflection.grpc.pb.h"
#include "grpc/reflection/v1alpha/reflection.grpc.pb.h"
#include "internal/plugin/grpc_controller.grpc.pb.h"
#include "internal/plugin/grpc_stdio.grpc.pb.h"

namespace host_emulator {
namespace {

void SetDeadline(grpc::ClientContext* context) {
  context->set_deadline(std::chrono::system_clock::now() + kCallTimeout);
}

// Keeps the numeric code in the error as well as in its text, which reads like "Check: rpc error:
// code = 14 desc = ...".
base::Error StatusError(const std::string& call, const grpc::Status& status) {
  return base::Error::Status(
      static_cast<int>(status.error_code()),
      base::Format("%s: rpc error: code = %d desc = %s", call,
                   static_cast<int>(status.error_code()), status.error_message()));
}

// One reflection exchange over either generation of the protocol.
template <typename Stub, typename Request, typename Response>
base::Result<Response> Reflect(const std::shared_ptr<grpc::Channel>& channel,
                               const Request& request) {
  auto stub = Stub::NewStub(channel);
  grpc::ClientContext context;
  SetDeadline(&context);
  auto stream = stub->ServerReflectionInfo(&context);
  Response response;
  // One request gets one response here, though the protocol allows many on a stream. Finish has to
  // be called on the failure path too, since it is what yields the call's status.
  if (!stream->Write(request) || !stream->Read(&response)) {
    stream->WritesDone();
    return StatusError("ServerReflectionInfo", stream->Finish());
  }
  // Tells the server that no more requests follow so it can end the stream; otherwise Finish could
  // wait until the deadline.
  stream->WritesDone();
  grpc::Status status = stream->Finish();
  if (!status.ok()) return StatusError("ServerReflectionInfo", status);
  return response;
}

template <typename Response>
base::Result<std::vector<std::string>> FileNames(const Response& response) {
  // Reflection reports a failed lookup inside a response whose RPC status is OK, so Reflect does
  // not catch it.
  if (response.has_error_response()) {
    return base::Errorf("reflection error %d: %s", response.error_response().error_code(),
                        response.error_response().error_message());
  }
  std::vector<std::string> names;
  // The descriptors arrive as serialized bytes. Each is parsed just for its name, and one
  // unreadable entry fails the whole answer.
  for (const std::string& bytes : response.file_descriptor_response().file_descriptor_proto()) {
    google::protobuf::FileDescriptorProto file;
    if (!file.ParseFromString(bytes)) return base::Error::New("unreadable file descriptor");
    names.push_back(file.name());
  }
  return names;
}

template <typename Response>
std::vector<std::string> ServiceNames(const Response& response) {
  std::vector<std::string> names;
  for (const auto& s : response.list_services_response().service()) names.push_back(s.name());
  return names;
}

// The two generations of the reflection protocol differ only in their types.
struct V1Alpha {
  using Stub = grpc::reflection::v1alpha::ServerReflection;
  using Request = grpc::reflection::v1alpha::ServerReflectionRequest;
  using Response = grpc::reflection::v1alpha::ServerReflectionResponse;
};
struct V1 {
  using Stub = grpc::reflection::v1::ServerReflection;
  using Request = grpc::reflection::v1::ServerReflectionRequest;
  using Response = grpc::reflection::v1::ServerReflectionResponse;
};

}  // namespace

// Creating the channel does not wait for a connection, so a wrong target shows up later, in
// WaitConnected or the first call.
HostClient::HostClient(const std::string& target)
    : channel_(grpc::CreateChannel(target, grpc::InsecureChannelCredentials())) {}

HostClient::HostClient(const std::string& target,
                       const std::shared_ptr<grpc::ChannelCredentials>& credentials,
                       const grpc::ChannelArguments& args)
    : channel_(grpc::CreateCustomChannel(target, credentials, args)) {}

base::Status HostClient::WaitConnected(std::chrono::milliseconds timeout) {
  // With `from_descriptor_` set, neither the channel nor the timeout is looked at.
  if (from_descriptor_) return base::OkStatus();
  if (!channel_->WaitForConnected(std::chrono::system_clock::now() + timeout)) {
    return base::Error::New("timed out connecting to the plugin");
  }
  return base::OkStatus();
}

base::Result<std::string> HostClient::HealthCheck(const std::string& service) {
  auto stub = grpc::health::v1::Health::NewStub(channel_);
  grpc::ClientContext context;
  SetDeadline(&context);
  grpc::health::v1::HealthCheckRequest request;
  request.set_service(service);
  grpc::health::v1::HealthCheckResponse response;
  grpc::Status status = stub->Check(&context, request, &response);
  if (!status.ok()) return StatusError("Check", status);
  return grpc::health::v1::HealthCheckResponse::ServingStatus_Name(response.status());
}

// Watch keeps its stream open for later changes, so this reads the first message and then ends the
// call itself.
base::Result<std::string> HostClient::HealthWatchFirst(const std::string& service) {
  auto stub = grpc::health::v1::Health::NewStub(channel_);
  grpc::ClientContext context;
  SetDeadline(&context);
  grpc::health::v1::HealthCheckRequest request;
  request.set_service(service);
  auto reader = stub->Watch(&context, request);
  grpc::health::v1::HealthCheckResponse response;
  if (!reader->Read(&response)) return StatusError("Watch", reader->Finish());
  // Without the cancel, Finish would wait for the server to end the stream. The status that
  // follows reflects the cancel, so it is dropped.
  context.TryCancel();
  (void)reader->Finish();
  return grpc::health::v1::HealthCheckResponse::ServingStatus_Name(response.status());
}

base::Status HostClient::Shutdown() {
  auto stub = plugin::GRPCController::NewStub(channel_);
  grpc::ClientContext context;
  SetDeadline(&context);
  plugin::Empty request, response;
  grpc::Status status = stub->Shutdown(&context, request, &response);
  // A plugin that shuts down may drop the connection before its reply gets through, so these two
  // codes count as success. OK therefore means that the plugin answered or the connection went
  // away.
  if (status.ok() || status.error_code() == grpc::StatusCode::UNAVAILABLE ||
      status.error_code() == grpc::StatusCode::CANCELLED) {
    return base::OkStatus();
  }
  return StatusError("Shutdown", status);
}

base::Result<std::vector<std::string>> HostClient::ListServices(bool v1alpha) {
  // The argument is an empty tag whose type alone matters: it selects the stub, request and
  // response types, so one body serves both generations.
  auto ask = [&](auto generation) -> base::Result<std::vector<std::string>> {
    using G = decltype(generation);
    typename G::Request request;
    // Setting this field is what selects a service listing, as the kinds of query share one oneof.
    request.set_list_services("");
    ASSIGN_OR_RETURN(
        auto response,
        (Reflect<typename G::Stub, typename G::Request, typename G::Response>(channel_, request)));
    return ServiceNames(response);
  };
  return v1alpha ? ask(V1Alpha{}) : ask(V1{});
}

base::Result<std::vector<std::string>> HostClient::FilesContainingSymbol(const std::string& symbol,
                                                                         bool v1alpha) {
  auto ask = [&](auto generation) -> base::Result<std::vector<std::string>> {
    using G = decltype(generation);
    typename G::Request request;
    request.set_file_containing_symbol(symbol);
    ASSIGN_OR_RETURN(
        auto response,
        (Reflect<typename G::Stub, typename G::Request, typename G::Response>(channel_, request)));
    return FileNames(response);
  };
  return v1alpha ? ask(V1Alpha{}) : ask(V1{});
}

// The thread captures `this`, so the object must stay at its address while the thread runs; the
// channel is held by copy. `on_data` runs on that thread, and a slow handler delays the next read.
StdioStream::StdioStream(const std::shared_ptr<grpc::Channel>& channel, Handler on_data) {
  reader_ = std::thread([this, channel, on_data = std::move(on_data)] {
    auto stub = plugin::GRPCStdio::NewStub(channel);
    google::protobuf::Empty request;
    auto reader = stub->StreamStdio(&context_, request);
    plugin::StdioData data;
    while (reader->Read(&data)) on_data(data);
    // Written before the thread ends and read after the join in Finish, so it needs no lock.
    status_ = reader->Finish();
  });
}

// Cancel comes first because the reader may be blocked in Read, and the join would then wait for
// the server.
StdioStream::~StdioStream() {
  Cancel();
  if (reader_.joinable()) reader_.join();
}

void StdioStream::Cancel() { context_.TryCancel(); }

// Waits for the stream to end and does not cancel it. A second call skips the join and returns the
// same status. Must not be called from `on_data`, where the thread would join itself.
grpc::Status StdioStream::Finish() {
  if (reader_.joinable()) reader_.join();
  return status_;
}

}  // namespace host_emulator
