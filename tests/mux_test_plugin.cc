// A plugin binary for the multiplexing tests, built from the same entry code as the real one
// with the server muxer and automatic mutual TLS hooked in. Its generic service answers
// "/test.Mux/Who" with the name of the server that took the call ("main", or "broker <id>" on a
// brokered server),
// "/test.Mux/Accept" (request: a decimal id) by serving a brokered server for that id, and
// "/test.Mux/Dial" (request: a decimal id) by dialling the host's server for that id through
// the broker and answering with what its "/test.Mux/Who" says. Test-only.
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>

#include "mux/grpc_server_muxer.h"
#include "plugin/auto_mtls.h"
#include "plugin/entry.h"
#include "plugin/handshake_cookie.h"
#include "rpc/grpc_broker.h"
#include "rpc/plugin_set.h"

namespace {

std::string BytesOf(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (!buffer.Dump(&slices).ok()) return out;
  for (const grpc::Slice& s : slices)
    out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

class MuxService;

// One call: reads the request, answers it, finishes.
class CallReactor final : public grpc::ServerGenericBidiReactor {
 public:
  CallReactor(grpc::GenericCallbackServerContext* context, MuxService* service)
      : context_(context), service_(service) {
    StartRead(&request_);
  }
  void OnReadDone(bool ok) override;
  void OnWriteDone(bool) override {}
  void OnDone() override { delete this; }
  // Finishes the call; callable from any thread.
  void Reply(const grpc::Status& status, const std::string& answer) {
    if (!status.ok()) {
      Finish(status);
      return;
    }
    grpc::Slice slice(answer);
    response_ = grpc::ByteBuffer(&slice, 1);
    StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
  }

 private:
  grpc::GenericCallbackServerContext* context_;
  MuxService* service_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
};

class MuxService final : public grpc::CallbackGenericService {
 public:
  MuxService(std::string name, rpc::GRPCBroker* broker) : name_(std::move(name)), broker_(broker) {}

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* c) override {
    return new CallReactor(c, this);
  }

  // Answers `method` through `call`, at once or from a thread of its own.
  void Answer(const std::string& method, const std::string& request, CallReactor* call) {
    uint32_t id = static_cast<uint32_t>(std::strtoul(request.c_str(), nullptr, 10));
    if (method == "/test.Mux/Who") {
      call->Reply(grpc::Status::OK, name_);
    } else if (method == "/test.Mux/Accept" && broker_ != nullptr) {
      rpc::GRPCBroker* broker = broker_;
      std::thread([broker, id] {
        auto service = std::make_shared<MuxService>("broker " + std::to_string(id), nullptr);
        broker->AcceptAndServe(id, [service](const rpc::GRPCServerOptions&) {
          grpc::ServerBuilder builder;
          builder.RegisterCallbackGenericService(service.get());
          return builder.BuildAndStart();
        });
      }).detach();
      call->Reply(grpc::Status::OK, "");
    } else if (method == "/test.Mux/Dial" && broker_ != nullptr) {
      rpc::GRPCBroker* broker = broker_;
      std::thread([broker, id, call] {
        base::Result<std::shared_ptr<grpc::Channel>> channel = broker->Dial(id);
        if (!channel.ok()) {
          call->Reply(grpc::Status(grpc::StatusCode::UNAVAILABLE, channel.error().text()), "");
          return;
        }
        call->Reply(grpc::Status::OK, WhoAt(*channel));
      }).detach();
    } else {
      call->Reply(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, method), "");
    }
  }

  // What "/test.Mux/Who" answers on `channel`, or the call's error text.
  static std::string WhoAt(const std::shared_ptr<grpc::Channel>& channel) {
    grpc::GenericStub stub(channel);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    grpc::Slice empty("");
    grpc::ByteBuffer request(&empty, 1), response;
    std::promise<grpc::Status> done;
    stub.UnaryCall(&context, "/test.Mux/Who", grpc::StubOptions(), &request, &response,
                   [&](grpc::Status s) { done.set_value(s); });
    grpc::Status s = done.get_future().get();
    return s.ok() ? BytesOf(response) : s.error_message();
  }

 private:
  const std::string name_;
  rpc::GRPCBroker* const broker_;
};

void CallReactor::OnReadDone(bool ok) {
  if (!ok) {
    Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no request"));
    return;
  }
  service_->Answer(context_->method(), BytesOf(request_), this);
}

class TestEntry final : public rpc::Plugin, public rpc::GRPCPlugin {
 public:
  rpc::GRPCPlugin* AsGRPC() override { return this; }
  base::Status RegisterServices(rpc::GRPCBroker* broker, grpc::ServerBuilder* server) override {
    service_ = std::make_unique<MuxService>("main", broker);
    server->RegisterCallbackGenericService(service_.get());
    return base::OkStatus();
  }

 private:
  std::unique_ptr<MuxService> service_;
};

base::Result<rpc::VersionedPluginSets> TestPluginSets() {
  auto entry = std::make_shared<TestEntry>();
  rpc::VersionedPluginSets sets;
  sets[5]["database"] = entry;
  sets[6]["database"] = entry;
  return sets;
}

}  // namespace

int main(int argc, char** argv) {
  plugin::EntryConfig entry;
  entry.handshake.magic_cookie_key = plugin::kDatabaseMagicCookieKey;
  entry.handshake.magic_cookie_value = plugin::kDatabaseMagicCookieValue;
  entry.make_plugin_sets = TestPluginSets;
  entry.new_server_muxer = mux::NewGRPCServerMuxer;
  entry.auto_mtls_setup = [](const std::shared_ptr<logging::Logger>& logger,
                             const std::string& client_cert) {
    return plugin::SetupAutoMTLS(logger, client_cert);
  };
  plugin::PluginMain(argc, argv, entry);
}
