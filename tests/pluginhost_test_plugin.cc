// A plugin binary for tests, built from the same entry code as the real one. Its factory can be
// told to fail or to record its calls, and its entry serves a small generic service that prints
// what it is sent, so tests can watch the stdio service deliver it. Test-only: the production
// binary has none of these switches.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>

#include "plugin/entry.h"
#include "plugin/handshake_cookie.h"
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

// "/test.Print/<Stream>": prints the request's bytes on the program's own stream.
class PrintReactor final : public grpc::ServerGenericBidiReactor {
 public:
  explicit PrintReactor(grpc::GenericCallbackServerContext* context) : context_(context) {
    StartRead(&request_);
  }
  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no request"));
      return;
    }
    std::string text = BytesOf(request_);
    const std::string& method = context_->method();
    if (method == "/test.Print/Stdout") {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    } else if (method == "/test.Print/Stderr") {
      std::fwrite(text.data(), 1, text.size(), stderr);
    } else if (method == "/test.Print/Cout") {
      std::cout << text << std::flush;
    } else if (method == "/test.Print/Cerr") {
      std::cerr << text;
    } else {
      Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, method));
      return;
    }
    grpc::Slice empty("");
    response_ = grpc::ByteBuffer(&empty, 1);
    StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
  }
  void OnDone() override { delete this; }

 private:
  grpc::GenericCallbackServerContext* context_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
};

class PrintService final : public grpc::CallbackGenericService {
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* c) override {
    return new PrintReactor(c);
  }
};

class TestEntry final : public rpc::Plugin, public rpc::GRPCPlugin {
 public:
  rpc::GRPCPlugin* AsGRPC() override { return this; }
  base::Status RegisterServices(rpc::GRPCBroker*, grpc::ServerBuilder* server) override {
    server->RegisterCallbackGenericService(&service_);
    return base::OkStatus();
  }

 private:
  PrintService service_;
};

base::Result<rpc::VersionedPluginSets> TestPluginSets() {
  if (const char* log = std::getenv("TEST_PLUGIN_FACTORY_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fputs("factory\n", f);
      std::fclose(f);
    }
  }
  if (const char* failure = std::getenv("TEST_PLUGIN_FACTORY_FAIL")) {
    return base::Error::New(failure);
  }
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
  plugin::PluginMain(argc, argv, entry);
}
