#include "dbplugin/grpc_services.h"

#include <chrono>
#include <utility>

#include <grpcpp/impl/codegen/proto_utils.h>

namespace dbplugin {
namespace {

// One unary call. It lives from the handler's return until the framework reports the call done;
// OnCancel may run on a framework thread at any time before that, and only cancels the context.
class CallReactor final : public grpc::ServerUnaryReactor {
 public:
  explicit CallReactor(const grpc::CallbackServerContext& rpc)
      : ctx_(CallContextFrom(rpc, &cancel_)) {}

  const base::Context& context() const { return ctx_; }

  void OnCancel() override { cancel_(); }
  void OnDone() override { delete this; }

 private:
  std::function<void()> cancel_;
  base::Context ctx_;
};

// Runs `job` on `pool` for the call `rpc`; the job's status finishes the call. A call that the
// pool refuses (it is shutting down or out of threads) finishes with Unavailable. With no pool
// the job runs at once on the framework's thread: only for calls that never wait on the
// database, where the hand-off to a worker would cost more than the work.
grpc::ServerUnaryReactor* Dispatch(grpc::CallbackServerContext* rpc, WorkerPool* pool,
                                   std::function<grpc::Status(const base::Context&)> job) {
  auto* reactor = new CallReactor(*rpc);
  if (pool == nullptr) {
    reactor->Finish(job(reactor->context()));
    return reactor;
  }
  // The reactor outlives the job: it is deleted only in OnDone, which follows Finish, and the
  // job touches it for the last time when it calls Finish.
  bool queued =
      pool->Submit([reactor, job = std::move(job)] { reactor->Finish(job(reactor->context())); });
  if (!queued)
    reactor->Finish(
        grpc::Status(grpc::StatusCode::UNAVAILABLE, "no worker available to run the call"));
  return reactor;
}

// Parses the raw request, runs `method` of `server` and writes the reply's bytes. The buffers
// belong to the call and stay valid until it is finished.
template <typename Request, typename Reply>
grpc::ServerUnaryReactor* DispatchRaw(
    grpc::CallbackServerContext* rpc, WorkerPool* pool, const grpc::ByteBuffer* in,
    grpc::ByteBuffer* out, DatabaseServer* server,
    grpc::Status (DatabaseServer::*method)(const base::Context&, const Request&, Reply*)) {
  return Dispatch(rpc, pool, [in, out, server, method](const base::Context& ctx) {
    Request request;
    grpc::ByteBuffer bytes(*in);  // shares the slices; deserialising consumes its own copy
    if (!grpc::SerializationTraits<Request>::Deserialize(&bytes, &request).ok()) {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                          "unable to parse the " + Request::descriptor()->full_name() +
                              " message: malformed, truncated or nested too deeply");
    }
    Reply reply;
    grpc::Status status = (server->*method)(ctx, request, &reply);
    if (!status.ok()) return status;
    bool own_buffer = false;
    return grpc::SerializationTraits<Reply>::Serialize(reply, out, &own_buffer);
  });
}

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

grpc::ServerUnaryReactor* DatabaseService::Initialize(grpc::CallbackServerContext* rpc,
                                                      const grpc::ByteBuffer* request,
                                                      grpc::ByteBuffer* reply) {
  return DispatchRaw(rpc, pool_, request, reply, server_, &DatabaseServer::Initialize);
}

grpc::ServerUnaryReactor* DatabaseService::NewUser(grpc::CallbackServerContext* rpc,
                                                   const grpc::ByteBuffer* request,
                                                   grpc::ByteBuffer* reply) {
  return DispatchRaw(rpc, pool_, request, reply, server_, &DatabaseServer::NewUser);
}

grpc::ServerUnaryReactor* DatabaseService::UpdateUser(grpc::CallbackServerContext* rpc,
                                                      const grpc::ByteBuffer* request,
                                                      grpc::ByteBuffer* reply) {
  return DispatchRaw(rpc, pool_, request, reply, server_, &DatabaseServer::UpdateUser);
}

grpc::ServerUnaryReactor* DatabaseService::DeleteUser(grpc::CallbackServerContext* rpc,
                                                      const grpc::ByteBuffer* request,
                                                      grpc::ByteBuffer* reply) {
  return DispatchRaw(rpc, pool_, request, reply, server_, &DatabaseServer::DeleteUser);
}

grpc::ServerUnaryReactor* DatabaseService::Type(grpc::CallbackServerContext* rpc,
                                                const grpc::ByteBuffer* request,
                                                grpc::ByteBuffer* reply) {
  // Type only looks the instance up (making it with the factory, which does no I/O) and asks
  // it for its name.
  return DispatchRaw(rpc, nullptr, request, reply, server_, &DatabaseServer::Type);
}

grpc::ServerUnaryReactor* DatabaseService::Close(grpc::CallbackServerContext* rpc,
                                                 const grpc::ByteBuffer* request,
                                                 grpc::ByteBuffer* reply) {
  return DispatchRaw(rpc, pool_, request, reply, server_, &DatabaseServer::Close);
}

grpc::ServerUnaryReactor* VersionService::Version(grpc::CallbackServerContext* rpc,
                                                  const grpc::ByteBuffer* request,
                                                  grpc::ByteBuffer* reply) {
  return DispatchRaw(rpc, pool_, request, reply, server_, &DatabaseServer::Version);
}

}  // namespace dbplugin
