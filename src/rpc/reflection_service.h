// Server reflection over both protocol generations ("grpc.reflection.v1alpha" and
// "grpc.reflection.v1"), answered from the process's generated descriptor pool: the services
// registered on the server, and file descriptors by file name, by symbol and by extension.
// The service list is filled once when the server starts (through ServiceListOption) and only
// read afterwards; calls run on gRPC's callback threads.
#ifndef RPC_REFLECTION_SERVICE_H_
#define RPC_REFLECTION_SERVICE_H_

#include <memory>
#include <string>
#include <vector>

#include <grpcpp/impl/server_builder_option.h>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "grpc/reflection/v1/reflection.grpc.pb.h"
#include "grpc/reflection/v1alpha/reflection.grpc.pb.h"

namespace rpc {

// The names of the services a server serves, learnt when it starts. Thread-safe.
class ServiceNames {
 public:
  void Set(std::vector<std::string> names) EXCLUDES(mu_);
  std::vector<std::string> Get() const EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_;
  std::vector<std::string> names_ GUARDED_BY(mu_);
};

// A builder option that records the server's service names into `names` once it has started.
std::unique_ptr<grpc::ServerBuilderOption> ServiceListOption(std::shared_ptr<ServiceNames> names);

// One generation of the reflection service; both share every line but their message types.
template <typename Generation>
class Reflection final : public Generation::ServerReflection::CallbackService {
 public:
  using Request = typename Generation::ServerReflectionRequest;
  using Response = typename Generation::ServerReflectionResponse;

  explicit Reflection(std::shared_ptr<ServiceNames> names) : names_(std::move(names)) {}
  grpc::ServerBidiReactor<Request, Response>* ServerReflectionInfo(
      grpc::CallbackServerContext* context) override;

 private:
  std::shared_ptr<ServiceNames> names_;
};

// The message types of each generation.
struct ReflectionV1AlphaTypes {
  using ServerReflection = grpc::reflection::v1alpha::ServerReflection;
  using ServerReflectionRequest = grpc::reflection::v1alpha::ServerReflectionRequest;
  using ServerReflectionResponse = grpc::reflection::v1alpha::ServerReflectionResponse;
};
struct ReflectionV1Types {
  using ServerReflection = grpc::reflection::v1::ServerReflection;
  using ServerReflectionRequest = grpc::reflection::v1::ServerReflectionRequest;
  using ServerReflectionResponse = grpc::reflection::v1::ServerReflectionResponse;
};

using ReflectionV1Alpha = Reflection<ReflectionV1AlphaTypes>;
using ReflectionV1 = Reflection<ReflectionV1Types>;

}  // namespace rpc

#endif  // RPC_REFLECTION_SERVICE_H_
