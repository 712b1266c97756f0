// Shared pieces of the multiplexing tests: launching the test plugin, generic calls, and a
// gRPC server of the host's own for streams the plugin opens. Test-only.
#ifndef TESTS_MUX_TEST_UTIL_H_
#define TESTS_MUX_TEST_UTIL_H_

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_posix.h>
#include <grpcpp/support/byte_buffer.h>
#include <gtest/gtest.h>

#include "internal/plugin/grpc_controller.grpc.pb.h"
#include "plugin/handshake_cookie.h"
#include "tools/host_emulator/handshake.h"
#include "tools/host_emulator/mux_client.h"
#include "tools/host_emulator/plugin_process.h"

namespace host_emulator {
namespace mux_test {

inline constexpr std::chrono::seconds kWait{30};  // generous bound for events on a loaded machine

inline const std::string kCookie =
    std::string(plugin::kDatabaseMagicCookieKey) + "=" + plugin::kDatabaseMagicCookieValue;

// A generic unary call; the reply's bytes, or the status text.
inline base::Result<std::string> Call(const std::shared_ptr<grpc::Channel>& channel,
                                      const std::string& method, const std::string& body = "") {
  grpc::GenericStub stub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kWait);
  grpc::Slice slice(body);
  grpc::ByteBuffer request(&slice, 1), response;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&context, method, grpc::StubOptions(), &request, &response,
                 [&](grpc::Status s) { done.set_value(s); });
  grpc::Status s = done.get_future().get();
  if (!s.ok()) return base::Errorf("%s: %s", method, s.error_message());
  std::vector<grpc::Slice> slices;
  std::string out;
  (void)response.Dump(&slices);
  for (const grpc::Slice& sl : slices)
    out.append(reinterpret_cast<const char*>(sl.begin()), sl.size());
  return out;
}

inline std::string Who(const std::shared_ptr<grpc::Channel>& channel) {
  base::Result<std::string> r = Call(channel, "/test.Mux/Who");
  return r.ok() ? *r : r.error().text();
}

inline void ShutdownPlugin(const std::shared_ptr<grpc::Channel>& channel) {
  auto stub = plugin::GRPCController::NewStub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kWait);
  plugin::Empty request, response;
  (void)stub->Shutdown(&context, request, &response);
}

// The host's own gRPC server for streams the plugin opens: "/test.Mux/Who" answers "host".
class HostServer {
 public:
  HostServer() {
    grpc::ServerBuilder builder;
    builder.RegisterCallbackGenericService(&service_);
    server_ = builder.BuildAndStart();
  }
  ~HostServer() { server_->Shutdown(std::chrono::system_clock::now()); }
  // Serves the connection `conn` (non-blocking, as the bridge hands it out).
  void Serve(base::UniqueFd conn) { grpc::AddInsecureChannelFromFd(server_.get(), conn.Release()); }

 private:
  class Reactor final : public grpc::ServerGenericBidiReactor {
   public:
    Reactor() { StartRead(&request_); }
    void OnReadDone(bool) override {
      grpc::Slice slice(std::string("host"));
      response_ = grpc::ByteBuffer(&slice, 1);
      StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
    }
    void OnDone() override { delete this; }

   private:
    grpc::ByteBuffer request_, response_;
  };
  class Service final : public grpc::CallbackGenericService {
    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
      return new Reactor();
    }
  };
  Service service_;
  std::unique_ptr<grpc::Server> server_;
};

class MuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mux-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Launches the test plugin; `multiplex` is the variable's value (none: unset).
  std::unique_ptr<PluginProcess> Launch(std::optional<std::string> multiplex,
                                        std::vector<std::string> extra_env = {},
                                        const std::string& binary = MUX_TEST_PLUGIN_BINARY) {
    LaunchOptions options;
    options.path = binary;
    options.env = {"PATH=/usr/bin:/bin", "TMPDIR=" + dir_, "PLUGIN_PROTOCOL_VERSIONS=5,6", kCookie};
    if (multiplex) options.env.push_back("PLUGIN_MULTIPLEX_GRPC=" + *multiplex);
    for (std::string& e : extra_env) options.env.push_back(std::move(e));
    auto p = PluginProcess::Launch(options);
    EXPECT_TRUE(p.ok()) << p.error().text();
    return p.ok() ? std::move(p).value() : nullptr;
  }

  Handshake ReadHandshake(PluginProcess* p) {
    auto line = p->ReadHandshakeLine(kWait);
    EXPECT_TRUE(line.ok()) << line.error().text();
    auto h = ParseHandshakeLine(line.ok() ? *line : "");
    EXPECT_TRUE(h.ok()) << (line.ok() ? *line : "") << ": " << h.error().text();
    return h.ok() ? *h : Handshake{};
  }

  std::unique_ptr<MuxClient> Connect(const Handshake& h) {
    auto c = MuxClient::Connect(h.address, MuxClient::Options{});
    EXPECT_TRUE(c.ok()) << c.error().text();
    return c.ok() ? std::move(c).value() : nullptr;
  }

  // A plugin launched with multiplexing on, the host's session to it, and a channel to its
  // main server.
  struct Muxed {
    std::unique_ptr<PluginProcess> process;
    Handshake handshake;
    std::unique_ptr<MuxClient> mux;
    std::shared_ptr<grpc::Channel> main;
  };
  // Failures are reported; `ok` tells whether every piece is there.
  Muxed ServeMuxed(std::vector<std::string> extra_env = {}, MuxClient::Options options = {}) {
    Muxed m;
    m.process = Launch("1", std::move(extra_env));
    if (!m.process) return m;
    m.handshake = ReadHandshake(m.process.get());
    auto c = MuxClient::Connect(m.handshake.address, std::move(options));
    EXPECT_TRUE(c.ok()) << c.error().text();
    if (!c.ok()) return m;
    m.mux = std::move(c).value();
    auto channel = m.mux->NewChannel();
    EXPECT_TRUE(channel.ok()) << channel.error().text();
    if (channel.ok()) m.main = *channel;
    return m;
  }
  static bool ok(const Muxed& m) { return m.process && m.mux && m.main; }

  // Exit status once the plugin has ended and its output is all read.
  int ExitCode(PluginProcess* p) {
    auto st = p->Wait(kWait);
    EXPECT_TRUE(st.ok());
    EXPECT_TRUE(p->WaitForOutputEnd(kWait));
    return st.ok() && st->exited ? st->code : -1;
  }

  std::string dir_;
};

}  // namespace mux_test
}  // namespace host_emulator

#endif  // TESTS_MUX_TEST_UTIL_H_
