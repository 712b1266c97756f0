// plugin-host: launches a plugin the way a host does, checks its handshake line, connects,
// health-checks it, lists its services, streams its stdio and shuts it down, printing each step.
// Exits 0 when every step succeeded.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "handshake.h"
#include "host_client.h"
#include "mux_client.h"
#include "plugin_process.h"
#include "pluginhost/handshake_cookie.h"

namespace {

constexpr char kUsage[] =
    "usage: plugin-host [--env NAME=VALUE]... [--versions LIST] [--no-cookie] [--show-stderr]\n"
    "                   [--multiplex] PLUGIN [ARG]...\n"
    "Launches PLUGIN with this environment plus the handshake cookie and\n"
    "PLUGIN_PROTOCOL_VERSIONS=LIST (default 5,6), then handshakes, health-checks, lists the\n"
    "services, streams stdio and shuts the plugin down. With --multiplex it sets\n"
    "PLUGIN_MULTIPLEX_GRPC=1 and, when the plugin says it supports it, runs every call over\n"
    "streams of one connection to the socket.\n";

// Reports a failed step on stdout, among the other steps, and returns the exit code so that main
// can end with `return fail(...)`. Usage errors return 2 instead.
int fail(const std::string& step, const std::string& why) {
  std::printf("%s: FAILED: %s\n", step.c_str(), why.c_str());
  return 1;
}

}  // namespace

// Runs the steps strictly in order and stops at the first failure, since each one needs what the
// step before it produced.
int main(int argc, char** argv) {
  std::vector<std::string> extra_env;
  std::string versions = "5,6";
  bool cookie = true;
  bool show_stderr = false;
  bool multiplex = false;
  int i = 1;
  // Options end at the first argument that does not start with "--" (or is not "-h"). That one is
  // the plugin, and whatever follows belongs to it: in "--no-cookie ./p --help" the plugin
  // receives "--help".
  for (; i < argc; ++i) {
    std::string a = argv[i];
    // When the value is missing, as in a final "--env", this test fails and the argument reaches
    // the general "--" branch, which prints the usage and returns 2.
    if (a == "--env" && i + 1 < argc) {
      extra_env.push_back(argv[++i]);
    } else if (a == "--versions" && i + 1 < argc) {
      versions = argv[++i];
    } else if (a == "--no-cookie") {
      cookie = false;
    } else if (a == "--show-stderr") {
      show_stderr = true;
    } else if (a == "--multiplex") {
      multiplex = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a.rfind("--", 0) == 0) {
      std::fputs(kUsage, stderr);
      return 2;
    } else {
      break;
    }
  }
  if (i >= argc) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Line buffering makes each step appear as it happens even when stdout is a pipe. It must be set
  // before anything else is printed to the stream.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  plugin_host::LaunchOptions launch;
  launch.path = argv[i];
  for (++i; i < argc; ++i) launch.args.push_back(argv[i]);
  std::vector<std::string> env = {"PLUGIN_PROTOCOL_VERSIONS=" + versions};
  if (cookie) {
    env.push_back(std::string(pluginhost::kDatabaseMagicCookieKey) + "=" +
                  pluginhost::kDatabaseMagicCookieValue);
  }
  if (multiplex) env.push_back("PLUGIN_MULTIPLEX_GRPC=1");
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  launch.env = plugin_host::InheritedEnv(env);
  if (show_stderr) {
    launch.on_stderr = [](std::string_view block) {
      // The block is a string_view with no terminating zero, so it is written by length.
      std::fwrite(block.data(), 1, block.size(), stderr);
    };
  }

  std::printf("launch: %s\n", launch.path.c_str());
  auto process = plugin_host::PluginProcess::Launch(launch);
  if (!process.ok()) return fail("launch", process.error().text());
  // Only a reference: `process` keeps ownership and must stay alive until the end of main.
  auto& plugin = **process;

  auto line = plugin.ReadHandshakeLine(std::chrono::seconds(30));
  if (!line.ok()) return fail("handshake", line.error().text());
  std::printf("handshake line: %s\n", line->c_str());
  auto handshake = plugin_host::ParseHandshakeLine(*line);
  if (!handshake.ok()) return fail("handshake", handshake.error().text());
  std::printf("handshake: protocol version %d, %s on %s\n", handshake->app_version,
              handshake->protocol.c_str(), handshake->Target().c_str());

  // With multiplexing, one connection carries a stream per channel.
  std::unique_ptr<plugin_host::MuxClient> mux;
  std::shared_ptr<grpc::Channel> mux_channel;
  // Asking is not enough: the handshake must also answer exactly "true". Otherwise the run goes on
  // over an ordinary connection, without the "multiplexing: on" line.
  if (multiplex && handshake->multiplex == std::optional<std::string>("true")) {
    auto connected = plugin_host::MuxClient::Connect(handshake->address, {});
    if (!connected.ok()) return fail("connect", connected.error().text());
    // `mux` is declared before the channel and the client, so it is destroyed after them and
    // outlives the calls that run over its connection.
    mux = std::move(connected).value();
    auto channel = mux->NewChannel();
    if (!channel.ok()) return fail("connect", channel.error().text());
    mux_channel = *channel;
    std::printf("multiplexing: on\n");
  }
  plugin_host::HostClient client = mux_channel ? plugin_host::HostClient(mux_channel)
                                               : plugin_host::HostClient(handshake->Target());
  if (auto st = client.WaitConnected(std::chrono::seconds(10)); !st.ok()) {
    return fail("connect", st.error().text());
  }
  std::printf("connect: ok\n");
  // In the gRPC health protocol the empty name asks about the server as a whole.
  for (const std::string service : {"", "plugin"}) {
    auto health = client.HealthCheck(service);
    if (!health.ok()) return fail("health check", health.error().text());
    std::printf("health check \"%s\": %s\n", service.c_str(), health->c_str());
  }
  auto services = client.ListServices(false);
  if (!services.ok()) return fail("reflection", services.error().text());
  std::string joined;
  for (const std::string& s : *services) joined += (joined.empty() ? "" : ", ") + s;
  std::printf("services: %s\n", joined.c_str());

  // Opened before the shutdown request, so that output the plugin writes while stopping can still
  // be shown.
  plugin_host::StdioStream stdio(client.channel(), [](const plugin::StdioData& data) {
    std::printf("stdio %s: %s\n", plugin::StdioData::Channel_Name(data.channel()).c_str(),
                data.data().c_str());
  });
  std::printf("stdio: streaming\n");

  if (auto st = client.Shutdown(); !st.ok()) return fail("shutdown", st.error().text());
  std::printf("shutdown: sent\n");
  // Sending the request does not prove that the plugin stopped, so the process itself is awaited,
  // for up to 30 seconds.
  auto exit = plugin.Wait(std::chrono::seconds(30));
  if (!exit.ok()) return fail("exit", exit.error().text());
  std::printf("exit: %s\n", exit->Text().c_str());
  struct stat st;
  // Checked only after the exit, because the socket file is expected to exist while the plugin
  // runs. A failing stat counts as removed.
  bool gone = ::stat(handshake->address.c_str(), &st) != 0;
  std::printf("socket file removed: %s\n", gone ? "yes" : "no");
  stdio.Cancel();
  // Success needs a normal exit, code 0 and no socket file: a plugin that returns 0 but leaves its
  // socket behind still gives 1.
  return exit->exited && exit->code == 0 && gone ? 0 : 1;
}
