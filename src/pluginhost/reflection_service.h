// Server reflection over both protocol generations ("grpc.reflection.v1alpha" and
// "grpc.reflection.v1"), answered from the process's generated descriptor pool: the services
// registered on the server, and file descriptors by file name, by symbol and by extension.
// The service list is filled once when the server starts (through ServiceListOption) and only
// read afterwards; calls run on gRPC's callback threads.
#ifndef PLUGINHOST_REFLECTION_SERVICE_H_
#define PLUGINHOST_REFLECTION_SERVICE_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/impl/server_builder_option.h>

#include "grpc/reflection/v1/reflection.grpc.pb.h"
#include "grpc/reflection/v1alpha/reflection.grpc.pb.h"

namespace pluginhost {

// The names of the services a server serves, learnt when it starts. Thread-safe.
class ServiceNames {
 public:
  void Set(std::vector<std::string> names);
  std::vector<std::string> Get() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> names_;
};

// A builder option that records the server's service names into `names` once it has started.
std::unique_ptr<grpc::ServerBuilderOption> ServiceListOption(std::shared_ptr<ServiceNames> names);

class ReflectionV1Alpha final
    : public grpc::reflection::v1alpha::ServerReflection::CallbackService {
 public:
  explicit ReflectionV1Alpha(std::shared_ptr<ServiceNames> names) : names_(std::move(names)) {}
  grpc::ServerBidiReactor<grpc::reflection::v1alpha::ServerReflectionRequest,
                          grpc::reflection::v1alpha::ServerReflectionResponse>*
  ServerReflectionInfo(grpc::CallbackServerContext* context) override;

 private:
  std::shared_ptr<ServiceNames> names_;
};

class ReflectionV1 final : public grpc::reflection::v1::ServerReflection::CallbackService {
 public:
  explicit ReflectionV1(std::shared_ptr<ServiceNames> names) : names_(std::move(names)) {}
  grpc::ServerBidiReactor<grpc::reflection::v1::ServerReflectionRequest,
                          grpc::reflection::v1::ServerReflectionResponse>*
  ServerReflectionInfo(grpc::CallbackServerContext* context) override;

 private:
  std::shared_ptr<ServiceNames> names_;
};

}  // namespace pluginhost

#endif  // PLUGINHOST_REFLECTION_SERVICE_H_
