#include "dbplugin/grpc_services.h"

#include <chrono>
#include <utility>

namespace dbplugin {
namespace {

// One unary call. It lives from the handler's return until the framework reports the call done;
// OnCancel may run on a framework thread at any time before that, and only cancels the context.
class CallReactor final : public grpc::ServerUnaryReactor {
 public:
  explicit CallReactor(const grpc::CallbackServerContext& rpc) : ctx_(CallContextFrom(rpc, &cancel_)) {}

  const base::Context& context() const { return ctx_; }

  void OnCancel() override { cancel_(); }
  void OnDone() override { delete this; }

 private:
  std::function<void()> cancel_;
  base::Context ctx_;
};

}  // namespace

base::Context CallContextFrom(const grpc::ServerContextBase& rpc, std::function<void()>* cancel) {
  base::Metadata md;
  for (const auto& [key, value] : rpc.client_metadata()) {
    md.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
  }
  base::Context with_md = base::Context::WithMetadata(base::Context::Background(), std::move(md));
  auto deadline = rpc.deadline();
  if (deadline == std::chrono::system_clock::time_point::max()) {
    auto [ctx, cancel_fn] = base::Context::WithCancel(with_md);
    *cancel = std::move(cancel_fn);
    return ctx;
  }
  // The framework gives a wall-clock deadline; contexts count on the steady clock.
  auto left = std::chrono::duration_cast<base::Context::Clock::duration>(
      deadline - std::chrono::system_clock::now());
  auto [ctx, cancel_fn] = base::Context::WithDeadline(with_md, base::Context::Clock::now() + left);
  *cancel = std::move(cancel_fn);
  return ctx;
}

grpc::ServerUnaryReactor* Dispatch(grpc::CallbackServerContext* rpc, WorkerPool* pool,
                                   std::function<grpc::Status(const base::Context&)> handler) {
  auto* reactor = new CallReactor(*rpc);
  // The reactor outlives the job: it is deleted only in OnDone, which follows Finish, and the
  // job touches it for the last time when it calls Finish.
  bool queued = pool->Submit([reactor, handler = std::move(handler)] {
    reactor->Finish(handler(reactor->context()));
  });
  if (!queued) reactor->Finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "server is stopping"));
  return reactor;
}

grpc::ServerUnaryReactor* DatabaseService::Initialize(grpc::CallbackServerContext* rpc,
                                                      const v5::InitializeRequest* request,
                                                      v5::InitializeResponse* reply) {
  return Dispatch(rpc, pool_, [this, request, reply](const base::Context& ctx) {
    return server_->Initialize(ctx, *request, reply);
  });
}

grpc::ServerUnaryReactor* DatabaseService::NewUser(grpc::CallbackServerContext* rpc,
                                                   const v5::NewUserRequest* request,
                                                   v5::NewUserResponse* reply) {
  return Dispatch(rpc, pool_, [this, request, reply](const base::Context& ctx) {
    return server_->NewUser(ctx, *request, reply);
  });
}

grpc::ServerUnaryReactor* DatabaseService::UpdateUser(grpc::CallbackServerContext* rpc,
                                                      const v5::UpdateUserRequest* request,
                                                      v5::UpdateUserResponse* reply) {
  return Dispatch(rpc, pool_, [this, request, reply](const base::Context& ctx) {
    return server_->UpdateUser(ctx, *request, reply);
  });
}

grpc::ServerUnaryReactor* DatabaseService::DeleteUser(grpc::CallbackServerContext* rpc,
                                                      const v5::DeleteUserRequest* request,
                                                      v5::DeleteUserResponse* reply) {
  return Dispatch(rpc, pool_, [this, request, reply](const base::Context& ctx) {
    return server_->DeleteUser(ctx, *request, reply);
  });
}

grpc::ServerUnaryReactor* DatabaseService::Type(grpc::CallbackServerContext* rpc,
                                                const v5::Empty* request, v5::TypeResponse* reply) {
  return Dispatch(rpc, pool_,
                  [this, reply](const base::Context& ctx) { return server_->Type(ctx, reply); });
}

grpc::ServerUnaryReactor* DatabaseService::Close(grpc::CallbackServerContext* rpc,
                                                 const v5::Empty* request, v5::Empty* reply) {
  return Dispatch(rpc, pool_, [this](const base::Context& ctx) { return server_->Close(ctx); });
}

grpc::ServerUnaryReactor* VersionService::Version(grpc::CallbackServerContext* rpc,
                                                  const logical::Empty* request,
                                                  logical::VersionReply* reply) {
  return Dispatch(rpc, pool_, [this, reply](const base::Context& ctx) {
    return server_->Version(ctx, reply);
  });
}

}  // namespace dbplugin
