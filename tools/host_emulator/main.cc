// plugin-host: launches a plugin the way a host does, checks its handshake line and connects.
// Without calls it health-checks the plugin, lists its services, streams its stdio and shuts it
// down, printing each step. With --call or --calls it makes database calls instead, one line
// each, then shuts the plugin down. Exits 0 when every step and call succeeded.
#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/handshake_cookie.h"
#include "tools/host_emulator/check_config_command.h"
#include "tools/host_emulator/database_client.h"
#include "tools/host_emulator/handshake.h"
#include "tools/host_emulator/host_client.h"
#include "tools/host_emulator/host_tls.h"
#include "tools/host_emulator/mux_client.h"
#include "tools/host_emulator/plugin_process.h"
#include "tools/host_emulator/start_failure.h"

namespace {

// The text stops at "METHOD is one of:" because PrintUsage appends the method names, which keeps
// the list in step with MethodNames().
constexpr char kUsage[] =
    "usage: plugin-host [--env NAME=VALUE]... [--versions LIST] [--no-cookie] [--show-stderr]\n"
    "                   [--multiplex] [--multiplex-id ID] [--tls] [--call METHOD JSON]...\n"
    "                   [--calls] PLUGIN [ARG]...\n"
    "       plugin-host --check-config FILE [--connect]\n"
    "Launches PLUGIN with this environment plus the handshake cookie and\n"
    "PLUGIN_PROTOCOL_VERSIONS=LIST (default 5,6), then handshakes and connects.\n"
    "Without calls it health-checks the plugin, lists the services, streams stdio and shuts\n"
    "the plugin down. With --multiplex it sets PLUGIN_MULTIPLEX_GRPC=1 and, when the plugin\n"
    "says it supports it, runs every call over streams of one connection to the socket.\n"
    "With --tls it makes a host certificate, passes it in PLUGIN_CLIENT_CERT and talks mutual\n"
    "TLS with the certificate the plugin announces (inside every stream when multiplexing).\n"
    "\n"
    "--call METHOD JSON   makes one call (repeatable, in order), then shuts the plugin down.\n"
    "--calls              after the --call calls, reads calls from standard input, one a line:\n"
    "                         [@ID] METHOD [JSON]\n"
    "                     e.g. Database/Initialize {\"config_data\": {...}}; empty lines and\n"
    "                     lines starting with # are skipped. End of input shuts the plugin down.\n"
    "--multiplex-id ID    the multiplexing id of every call (\"@ID\" overrides it per line);\n"
    "                     under protocol version 6 it defaults to \"default\".\n"
    "Each call prints one line: METHOD [@ID]: OK REPLY, or METHOD [@ID]: CODE (n): message.\n"
    "Values under keys containing \"password\" are shown as \"[hidden]\".\n"
    "--check-config FILE  checks the Initialize configuration in FILE (the config_data object)\n"
    "                     without a database and prints every problem the plugin would find;\n"
    "                     --connect then also connects as Initialize with verify_connection.\n"
    "METHOD is one of:";

// The running plugin, for the signal handler: when this process is stopped by a signal, the
// plugin must not outlive it.
volatile std::sig_atomic_t plugin_pid = 0;

// Makes only async-signal-safe calls. The plugin is killed first, since the raised signal ends
// this process. That signal stays blocked until the handler returns and then acts by default, so
// the parent still sees a death by signal.
void OnStopSignal(int sig) {
  if (plugin_pid > 0) ::kill(static_cast<pid_t>(plugin_pid), SIGKILL);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Stores the pid before installing the handlers, so a signal that reaches OnStopSignal already
// finds it set.
void KillPluginOnStopSignals(pid_t pid) {
  plugin_pid = pid;
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

// Returns 1 so that a caller can report and leave in one statement; in main that value is the exit
// code.
int Fail(const std::string& step, const std::string& why) {
  std::printf("%s: FAILED: %s\n", step.c_str(), why.c_str());
  return 1;
}

void PrintUsage(FILE* out) {
  std::fputs(kUsage, out);
  for (const std::string& m : host_emulator::MethodNames()) std::fprintf(out, " %s", m.c_str());
  std::fputs(" (the part after / alone will do)\n", out);
}

// One database call: a method of host_emulator::MethodNames(), its JSON request and its id.
struct Call {
  // The name as typed, long or short; RunCall resolves it, so an unknown name is reported when its
  // turn comes and not while arguments are read.
  std::string method;
  // Raw text, empty when a line gives no JSON; it is not checked here.
  std::string request;
  // nullopt means "use the run's default id"; an empty string is a set id and overrides the
  // default.
  std::optional<std::string> multiplex_id;
};

// The full method name for `name` ("NewUser" or "Database/NewUser"); empty when unknown.
std::string ResolveMethod(const std::string& name) {
  for (const std::string& m : host_emulator::MethodNames()) {
    // For "Database/NewUser" the part compared is "NewUser". A name without a slash is compared
    // whole, because npos + 1 wraps to 0. The first match wins.
    if (m == name || m.substr(m.find('/') + 1) == name) return m;
  }
  return "";
}

// Cuts from the first to the last character that is not blank: for two spaces, "a b" and a
// newline, b is 2, the last such index is 4 and the length is 3.
std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  // Past this check at least one character is not blank, so find_last_not_of below cannot return
  // npos.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Reads "[@ID] METHOD [JSON]"; nullopt for an empty or comment line.
std::optional<Call> ParseCallLine(const std::string& raw) {
  std::string line = Trim(raw);
  if (line.empty() || line[0] == '#') return std::nullopt;
  Call call;
  if (line[0] == '@') {
    size_t end = line.find_first_of(" \t");
    // For "@db1 NewUser {}" end is 4, so three characters from index 1 give "db1", and the rest of
    // the line is parsed as if the id had not been there. A line with "@db1" alone leaves the
    // method empty.
    call.multiplex_id = line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    line = end == std::string::npos ? "" : Trim(line.substr(end));
  }
  size_t end = line.find_first_of(" \t");
  call.method = line.substr(0, end);
  // Only the first blank separates method and request, so the JSON may itself contain spaces.
  call.request = end == std::string::npos ? "" : Trim(line.substr(end));
  return call;
}

// Replaces the values under keys that contain "password" (any case) with "[hidden]".
void HidePasswords(nlohmann::json& j) {
  // Walks objects and arrays recursively and changes them in place; a scalar at the top has no key
  // and stays as it is.
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      std::string lower = it.key();
      nlohmann::json& value = it.value();
      // The cast to unsigned char is needed because tolower is undefined for negative values,
      // which bytes of UTF-8 text can be where char is signed.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // A match replaces the whole value, even an object or array, without looking inside:
      // "Root_Password": {"a": 1} becomes "[hidden]". A null stays null, so the output still shows
      // that no value was set.
      if (lower.find("password") != std::string::npos && !value.is_null()) {
        value = "[hidden]";
      } else {
        HidePasswords(value);
      }
    }
  } else if (j.is_array()) {
    for (auto& v : j) HidePasswords(v);
  }
}

// Parses the reply, masks it and writes it back without indentation, which keeps it on the call's
// one output line.
std::string ShownReply(const std::string& reply) {
  auto j = nlohmann::json::parse(reply, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a failed parse gives a discarded value; such a reply is returned
  // unchanged.
  if (j.is_discarded()) return reply;
  HidePasswords(j);
  return j.dump();
}

// Makes `call` and prints its one line; true when it succeeded.
bool RunCall(const host_emulator::DatabaseClient& client, const Call& call,
             const std::optional<std::string>& default_id) {
  host_emulator::CallOptions options;
  // The call's own id comes first, then the default; when neither is set the option stays empty
  // and the label has no "@" part.
  options.multiplex_id = call.multiplex_id ? call.multiplex_id : default_id;
  std::string label = call.method;
  if (options.multiplex_id) label += " @" + *options.multiplex_id;
  // Resolved before the client is used, so a mistyped method costs no call to the plugin and only
  // makes this one line fail.
  const std::string method = ResolveMethod(call.method);
  if (method.empty()) {
    std::printf("%s: unknown method (try --help)\n", label.c_str());
    return false;
  }
  auto result = client.CallByName(method, call.request, options);
  if (!result.ok()) {
    std::printf("%s: %s\n", label.c_str(), host_emulator::FormatStatus(result.status).c_str());
    return false;
  }
  std::printf("%s: OK %s\n", label.c_str(), ShownReply(result.reply).c_str());
  return true;
}

// Runs `calls`, then with `from_stdin` every call read from standard input; true when all
// succeeded.
bool RunCalls(const host_emulator::DatabaseClient& client, const std::vector<Call>& calls,
              bool from_stdin, const std::optional<std::string>& default_id) {
  bool all_ok = true;
  // RunCall stands on the left of && so that it runs even after an earlier failure; with the
  // operands swapped, the first failed call would stop the rest from being made.
  for (const Call& call : calls) all_ok = RunCall(client, call, default_id) && all_ok;
  if (!from_stdin) return all_ok;
  std::string line;
  // Each line is run before the next is read, so someone typing calls or a script on a pipe sees
  // each result before sending the next call.
  while (std::getline(std::cin, line)) {
    if (auto call = ParseCallLine(line)) all_ok = RunCall(client, *call, default_id) && all_ok;
  }
  return all_ok;
}

// The protocol walk without calls: health, services and the stdio stream.
int Probe(host_emulator::HostClient& client, std::unique_ptr<host_emulator::StdioStream>* stdio) {
  // In the gRPC health protocol the empty name asks about the server as a whole. Only a failed
  // call ends the probe; the status that comes back is printed whatever it is.
  for (const std::string service : {"", "plugin"}) {
    auto health = client.HealthCheck(service);
    if (!health.ok()) return Fail("health check", health.error().text());
    std::printf("health check \"%s\": %s\n", service.c_str(), health->c_str());
  }
  // false selects the "v1" reflection service.
  auto services = client.ListServices(false);
  if (!services.ok()) return Fail("reflection", services.error().text());
  std::string joined;
  for (const std::string& s : *services) joined += (joined.empty() ? "" : ", ") + s;
  std::printf("services: %s\n", joined.c_str());
  *stdio = std::make_unique<host_emulator::StdioStream>(
      client.channel(), [](const plugin::StdioData& data) {
        // Runs on the stream's own thread while main goes on printing; each line is one printf
        // call, and stdio locks the stream for a call, so lines do not mix.
        std::printf("stdio %s: %s\n", plugin::StdioData::Channel_Name(data.channel()).c_str(),
                    data.data().c_str());
      });
  std::printf("stdio: streaming\n");
  return 0;
}

}  // namespace

// Parses the options, launches the plugin, reads its handshake, picks one of three kinds of
// channel, runs the calls or the probe, then shuts the plugin down and checks how it ended. Bad
// usage exits with 2 and a failed step with 1.
int main(int argc, char** argv) {
  // Recognised only as the first argument; anywhere later among the options it counts as an
  // unknown one. Everything after it goes to the command, an empty list if nothing follows.
  if (argc > 1 && std::string_view(argv[1]) == "--check-config") {
    return host_emulator::CheckConfigCommand({argv + 2, argv + argc});
  }
  std::vector<std::string> extra_env;
  std::string versions = "5,6";
  bool cookie = true;
  bool show_stderr = false;
  bool multiplex = false;
  bool tls = false;
  bool calls_from_stdin = false;
  std::optional<std::string> multiplex_id;
  std::vector<Call> calls;
  int i = 1;
  // Stops at the first argument that is not an option. That is the plugin's path, and what follows
  // belongs to the plugin even if it starts with "--".
  for (; i < argc; ++i) {
    std::string a = argv[i];
    // An option that takes a value matches only if the value is there, so a trailing "--env" falls
    // through to the "--" branch below and prints the usage.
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
    } else if (a == "--tls") {
      tls = true;
    } else if (a == "--multiplex-id" && i + 1 < argc) {
      multiplex_id = argv[++i];
    } else if (a == "--call" && i + 2 < argc) {
      // Takes two values, hence the bound i + 2 and the extra step of 2. The id stays unset, so
      // the run's default applies.
      calls.push_back({argv[i + 1], argv[i + 2], std::nullopt});
      i += 2;
    } else if (a == "--calls") {
      calls_from_stdin = true;
    } else if (a == "--help" || a == "-h") {
      PrintUsage(stdout);
      return 0;
    } else if (a.rfind("--", 0) == 0) {
      // Only a double dash marks an unknown option; another argument with a single dash is taken
      // as the plugin's path.
      PrintUsage(stderr);
      return 2;
    } else {
      break;
    }
  }
  if (i >= argc) {
    PrintUsage(stderr);
    return 2;
  }
  const bool calling = calls_from_stdin || !calls.empty();
  // Line buffering makes each step visible at once even when output goes to a pipe. setvbuf has to
  // come before anything is written to the stream.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A reader that goes away (`plugin-host ... | head -1`) must not end this process before it
  // has shut the plugin down: writes then fail, and the run goes on to its end.
  ::signal(SIGPIPE, SIG_IGN);

  host_emulator::LaunchOptions launch;
  launch.path = argv[i];
  // The first ++i steps over the plugin's path, so args holds only the plugin's own arguments.
  for (++i; i < argc; ++i) launch.args.push_back(argv[i]);
  std::vector<std::string> env = {"PLUGIN_PROTOCOL_VERSIONS=" + versions};
  if (cookie) {
    env.push_back(std::string(plugin::kDatabaseMagicCookieKey) + "=" +
                  plugin::kDatabaseMagicCookieValue);
  }
  if (multiplex) env.push_back("PLUGIN_MULTIPLEX_GRPC=1");
  // Set only with --tls; the code below tests this optional to choose between TLS and plain
  // connections.
  std::optional<host_emulator::HostTLS> host_tls;
  if (tls) {
    auto made = host_emulator::HostTLS::New();
    if (!made.ok()) return Fail("tls", made.error().text());
    host_tls = std::move(made).value();
    env.push_back("PLUGIN_CLIENT_CERT=" + host_tls->client_cert_pem());
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  launch.env = host_emulator::InheritedEnv(env);
  if (show_stderr) {
    launch.on_stderr = [](std::string_view block) {
      // The block is a view with no terminating null, so it is written by length.
      std::fwrite(block.data(), 1, block.size(), stderr);
    };
  }

  std::printf("launch: %s\n", launch.path.c_str());
  auto process = host_emulator::PluginProcess::Launch(launch);
  if (!process.ok()) return Fail("launch", process.error().text());
  auto& plugin = **process;
  KillPluginOnStopSignals(plugin.pid());

  // The plugin says why it did not start on its standard error; --show-stderr has shown it.
  auto start_failed = [&](const std::string& why, std::chrono::milliseconds wait) {
    std::fputs(
        host_emulator::StartFailureReport("handshake", why, plugin, wait, !show_stderr).c_str(),
        stdout);
    return 1;
  };
  auto line = plugin.ReadHandshakeLine(std::chrono::seconds(30));
  // With no line read, the report may wait up to 10 seconds. The later failures pass zero, as the
  // plugin has already announced itself by then.
  if (!line.ok()) return start_failed(line.error().text(), std::chrono::seconds(10));
  std::printf("handshake line: %s\n", line->c_str());
  auto handshake = host_emulator::ParseHandshakeLine(*line);
  if (!handshake.ok()) return start_failed(handshake.error().text(), std::chrono::seconds(0));
  std::printf("handshake: protocol version %d, %s on %s\n", handshake->app_version,
              handshake->protocol.c_str(), handshake->Target().c_str());
  // A warning only: with --versions 5 and an answer of 6 the run goes on, and calls then get the
  // version 6 default id.
  if (!host_emulator::VersionOffered(versions, handshake->app_version)) {
    std::printf(
        "warning: the plugin chose protocol version %d, which this host did not offer "
        "(PLUGIN_PROTOCOL_VERSIONS=%s)\n",
        handshake->app_version, versions.c_str());
  }
  // Checked before either connection path, because both the stream settings and the channel
  // credentials are built from this certificate.
  if (tls && handshake->server_cert.empty()) {
    return start_failed("the plugin announced no certificate, though the host asked for mutual TLS",
                        std::chrono::seconds(0));
  }

  // With multiplexing, one connection carries a stream per channel.
  std::unique_ptr<host_emulator::MuxClient> mux;
  std::shared_ptr<grpc::Channel> mux_channel;
  // Needs the host's request and the plugin's "true" together. If the field is absent or differs,
  // mux_channel stays null and a direct connection is used below.
  if (multiplex && handshake->multiplex == std::optional<std::string>("true")) {
    host_emulator::MuxClient::Options options;
    if (host_tls) {
      auto config = host_tls->StreamConfig(handshake->server_cert);
      if (!config.ok()) return Fail("tls", config.error().text());
      options.tls = *config;
    }
    auto connected = host_emulator::MuxClient::Connect(handshake->address, options);
    if (!connected.ok()) return Fail("connect", connected.error().text());
    mux = std::move(connected).value();
    auto channel = mux->NewChannel();
    if (!channel.ok()) return Fail("connect", channel.error().text());
    mux_channel = *channel;
    std::printf("multiplexing: on\n");
  }
  std::optional<host_emulator::HostClient> connection;
  // The multiplexed case comes first because its streams already carry TLS when it is on; gRPC
  // must not add a second layer.
  if (mux_channel) {
    connection.emplace(mux_channel);
  } else if (host_tls) {
    auto credentials = host_tls->Credentials(handshake->server_cert);
    if (!credentials.ok()) return Fail("tls", credentials.error().text());
    connection.emplace(handshake->Target(), *credentials, host_emulator::HostTLS::ChannelArgs());
  } else {
    connection.emplace(handshake->Target());
  }
  host_emulator::HostClient& client = *connection;
  // A client built from a target connects on first use, so a socket that cannot be reached shows
  // up here and not in the first call.
  if (auto st = client.WaitConnected(std::chrono::seconds(10)); !st.ok()) {
    return Fail("connect", st.error().text());
  }
  std::printf("connect: ok\n");
  if (host_tls) std::printf("tls: mutual, trusting only the certificate the plugin announced\n");

  std::unique_ptr<host_emulator::StdioStream> stdio;
  bool calls_ok = true;
  if (calling) {
    // Version 6 serves one database per multiplexing id and refuses calls without one.
    if (!multiplex_id && handshake->app_version >= 6) multiplex_id = "default";
    if (multiplex_id) std::printf("multiplex id: %s\n", multiplex_id->c_str());
    // The calls share the channel that was just checked. A failed call is remembered in calls_ok
    // and does not skip the shutdown below.
    calls_ok = RunCalls(host_emulator::DatabaseClient(client.channel()), calls, calls_from_stdin,
                        multiplex_id);
  } else if (int failed = Probe(client, &stdio); failed != 0) {
    return failed;
  }

  // Tolerates a lost connection, so the real evidence that the plugin stopped is the Wait that
  // follows.
  if (auto st = client.Shutdown(); !st.ok()) return Fail("shutdown", st.error().text());
  std::printf("shutdown: sent\n");
  auto exit = plugin.Wait(std::chrono::seconds(30));
  if (!exit.ok()) return Fail("exit", exit.error().text());
  std::printf("exit: %s\n", exit->Text().c_str());
  struct stat st;
  // Looked at only after the plugin has exited, since the socket may still be there while it is
  // shutting down.
  bool gone = ::stat(handshake->address.c_str(), &st) != 0;
  std::printf("socket file removed: %s\n", gone ? "yes" : "no");
  if (stdio) stdio->Cancel();
  // With SIGPIPE ignored, a reader that went away shows up only as a stream error: fflush reports
  // what was still buffered and ferror remembers earlier failed writes.
  const bool printed = std::fflush(stdout) == 0 && !std::ferror(stdout);
  // The whole && chain is the condition of ?:, so a single false part gives 1. A plugin that exits
  // with 0 and removes its socket still gives 1 if one call failed.
  return calls_ok && printed && exit->exited && exit->code == 0 && gone ? 0 : 1;
}
