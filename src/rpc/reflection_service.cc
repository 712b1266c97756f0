/*
 * Answers reflection requests on a bidirectional stream. While the server is built, an option
 * installs a plugin that copies the service list into a shared ServiceNames; the reactors read it
 * later. Each stream has its own reactor, which turns a request into an Answer free of protobuf
 * message types and then fills the response from it, so the same templates serve both protocol
 * generations. The option and the services must share one ServiceNames object, or listing finds no
 * names.
 */
#include "rpc/reflection_service.h"

#include <set>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <grpcpp/impl/server_builder_plugin.h>
#include <grpcpp/impl/server_initializer.h>

#include "grpc/health/v1/health.pb.h"

namespace rpc {
namespace {

namespace pb = google::protobuf;

// Takes the names in Finish, which gRPC calls at the end of BuildAndStart. InitServer would be too
// early, because other plugins may still register services in theirs.
class ServiceListPlugin final : public grpc::ServerBuilderPlugin {
 public:
  explicit ServiceListPlugin(std::shared_ptr<ServiceNames> names) : names_(std::move(names)) {}
  std::string name() override { return "service_list"; }
  void InitServer(grpc::ServerInitializer*) override {}
  void Finish(grpc::ServerInitializer* si) override {
    const std::vector<std::string>* list = si->GetServiceList();
    // Set receives a copy, so the names do not depend on the initializer's list afterwards.
    if (list != nullptr) names_->Set(*list);
  }
  void ChangeArguments(const std::string&, void*) override {}

 private:
  std::shared_ptr<ServiceNames> names_;
};

class ServiceListBuilderOption final : public grpc::ServerBuilderOption {
 public:
  explicit ServiceListBuilderOption(std::shared_ptr<ServiceNames> names)
      : names_(std::move(names)) {}
  void UpdateArguments(grpc::ChannelArguments*) override {}
  // The builder's vector takes ownership of the plugin. Option and plugin share names_, so the
  // plugin does not need the option to stay alive.
  void UpdatePlugins(std::vector<std::unique_ptr<grpc::ServerBuilderPlugin>>* plugins) override {
    plugins->push_back(std::make_unique<ServiceListPlugin>(names_));
  }

 private:
  std::shared_ptr<ServiceNames> names_;
};

// Appends `file` and, depth first, every file it depends on, each once.
void AddFileWithDependencies(const pb::FileDescriptor* file, std::set<std::string>* seen,
                             std::vector<std::string>* out) {
  // The name is recorded before the recursion, so a shared dependency is sent once. If a imports b
  // and c, and both import d, the output order is a, b, d, c.
  if (!seen->insert(file->name()).second) return;
  pb::FileDescriptorProto proto;
  file->CopyTo(&proto);
  out->push_back(proto.SerializeAsString());
  for (int i = 0; i < file->dependency_count(); ++i) {
    AddFileWithDependencies(file->dependency(i), seen, out);
  }
}

// One answer, independent of the protocol generation; the reactor copies it into its message.
struct Answer {
  // Tells FillResponse which of the fields below to read; the others keep their defaults.
  enum Kind { kFiles, kExtensionNumbers, kServices, kError } kind = kError;
  std::vector<std::string> files;
  std::string base_type;
  std::vector<int> numbers;
  std::vector<std::string> services;
  int error_code = 0;
  std::string error_message;
};

// A failed lookup is an ordinary answer, not the end of the call: the reactor sends it and then
// reads the next request.
Answer NotFound(std::string message) {
  Answer a;
  a.kind = Answer::kError;
  a.error_code = static_cast<int>(grpc::StatusCode::NOT_FOUND);
  a.error_message = std::move(message);
  return a;
}

Answer FilesAnswer(const pb::FileDescriptor* file) {
  Answer a;
  a.kind = Answer::kFiles;
  std::set<std::string> seen;
  AddFileWithDependencies(file, &seen, &a.files);
  return a;
}

// Both generations name their oneof cases alike, which lets one template serve them. A request
// with no case set reaches the default branch and is answered with UNIMPLEMENTED.
template <typename Request>
Answer AnswerTo(const Request& request, const ServiceNames& names) {
  // Holds the message types linked into this process. The pool owns the descriptors it returns, so
  // the raw pointers below are never freed here.
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  switch (request.message_request_case()) {
    case Request::kFileByFilename: {
      const pb::FileDescriptor* file = pool->FindFileByName(request.file_by_filename());
      if (file == nullptr) return NotFound("File not found.");
      return FilesAnswer(file);
    }
    case Request::kFileContainingSymbol: {
      const pb::FileDescriptor* file =
          pool->FindFileContainingSymbol(request.file_containing_symbol());
      if (file == nullptr) return NotFound("Symbol not found.");
      return FilesAnswer(file);
    }
    case Request::kFileContainingExtension: {
      const auto& ext = request.file_containing_extension();
      const pb::Descriptor* type = pool->FindMessageTypeByName(ext.containing_type());
      if (type == nullptr) return NotFound("Type not found.");
      const pb::FieldDescriptor* field = pool->FindExtensionByNumber(type, ext.extension_number());
      if (field == nullptr) return NotFound("Extension not found.");
      // The file that declares the extension, which need not be the one that declares the extended
      // type.
      return FilesAnswer(field->file());
    }
    case Request::kAllExtensionNumbersOfType: {
      const pb::Descriptor* type =
          pool->FindMessageTypeByName(request.all_extension_numbers_of_type());
      if (type == nullptr) return NotFound("Type not found.");
      std::vector<const pb::FieldDescriptor*> extensions;
      // A known type without extensions yields an empty list, not an error.
      pool->FindAllExtensions(type, &extensions);
      Answer a;
      a.kind = Answer::kExtensionNumbers;
      a.base_type = type->full_name();
      for (const pb::FieldDescriptor* f : extensions) a.numbers.push_back(f->number());
      return a;
    }
    case Request::kListServices: {
      Answer a;
      a.kind = Answer::kServices;
      a.services = names.Get();
      return a;
    }
    default: {
      Answer a;
      a.kind = Answer::kError;
      a.error_code = static_cast<int>(grpc::StatusCode::UNIMPLEMENTED);
      a.error_message = "The reflection request is not implemented.";
      return a;
    }
  }
}

template <typename Request, typename Response>
void FillResponse(const Request& request, const Answer& a, Response* response) {
  // The reactor reuses one response for the whole stream; without this, repeated fields would keep
  // entries from the previous answer.
  response->Clear();
  response->set_valid_host(request.host());
  *response->mutable_original_request() = request;
  switch (a.kind) {
    case Answer::kFiles:
      for (const std::string& f : a.files) {
        response->mutable_file_descriptor_response()->add_file_descriptor_proto(f);
      }
      break;
    case Answer::kExtensionNumbers: {
      // Obtained before the loop, so this response arm is set even when there are no numbers.
      auto* ext = response->mutable_all_extension_numbers_response();
      ext->set_base_type_name(a.base_type);
      for (int n : a.numbers) ext->add_extension_number(n);
      break;
    }
    case Answer::kServices:
      for (const std::string& s : a.services) {
        response->mutable_list_services_response()->add_service()->set_name(s);
      }
      break;
    case Answer::kError:
      response->mutable_error_response()->set_error_code(a.error_code);
      response->mutable_error_response()->set_error_message(a.error_message);
      break;
  }
}

// Reads a request, writes its answer, reads the next: one operation is outstanding at any time,
// so Finish runs exactly once, from whichever completion ends the exchange.
template <typename Request, typename Response>
class ReflectionReactor final : public grpc::ServerBidiReactor<Request, Response> {
 public:
  // gRPC holds back an operation started in the constructor until the reactor is bound to its
  // call, so reading may begin here.
  explicit ReflectionReactor(std::shared_ptr<ServiceNames> names) : names_(std::move(names)) {
    this->StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    // No further request can be read, usually because the client has finished sending; the stream
    // then ends with OK.
    if (!ok) {
      this->Finish(grpc::Status::OK);
      return;
    }
    // The answer is computed on the completion's thread. request_ is free to read here because the
    // next read starts only after the write completes.
    FillResponse(request_, AnswerTo(request_, *names_), &response_);
    this->StartWrite(&response_);
  }

  void OnWriteDone(bool ok) override {
    if (!ok) {
      this->Finish(grpc::Status(grpc::StatusCode::UNKNOWN, "failed to send the response"));
      return;
    }
    this->StartRead(&request_);
  }

  // gRPC calls this last, after Finish and all started operations are complete, so nothing uses
  // the members any more.
  void OnDone() override { delete this; }

 private:
  std::shared_ptr<ServiceNames> names_;
  // Both messages are members because gRPC works on them until the matching completion runs; a
  // local would be gone by then.
  Request request_;
  Response response_;
};

}  // namespace

void ServiceNames::Set(std::vector<std::string> names) {
  base::MutexLock lock(&mu_);
  names_ = std::move(names);
}

// Returns a copy made under the lock, so callers can walk the list without holding it.
std::vector<std::string> ServiceNames::Get() const {
  base::MutexLock lock(&mu_);
  return names_;
}

std::unique_ptr<grpc::ServerBuilderOption> ServiceListOption(std::shared_ptr<ServiceNames> names) {
  // The health messages are linked in so that reflection can describe the health service.
  (void)grpc::health::v1::HealthCheckRequest::descriptor();
  return std::make_unique<ServiceListBuilderOption>(std::move(names));
}

template <typename Generation>
grpc::ServerBidiReactor<typename Reflection<Generation>::Request,
                        typename Reflection<Generation>::Response>*
Reflection<Generation>::ServerReflectionInfo(grpc::CallbackServerContext*) {
  return new ReflectionReactor<Request, Response>(names_);
}

// ServerReflectionInfo is defined here and not in the header, so both generations are instantiated
// here for other translation units to link against.
template class Reflection<ReflectionV1AlphaTypes>;
template class Reflection<ReflectionV1Types>;

}  // namespace rpc
