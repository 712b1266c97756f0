// The plugin host protocol end to end: the real plugin binary (and a test plugin made from the
// same entry code) launched and driven through the host emulator.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "net/unix_socket.h"
#include "plugin/handshake_cookie.h"
#include "tools/host_emulator/handshake.h"
#include "tools/host_emulator/host_client.h"
#include "tools/host_emulator/plugin_process.h"
#include "tools/host_emulator/process_status.h"

namespace host_emulator {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Runs plugin binaries as child processes and checks what a host can observe: the handshake line,
// the log, the exit status, the socket file and the gRPC answers. The fixture prepares a temporary
// directory and the child's environment; Launch starts the process, Start parses the handshake,
// and ShutdownCleanly or ExitCode checks the end. That order matters, because the socket address a
// HostClient needs is known only from the handshake line. The free helpers add an intermediate
// parent that can be killed, generic calls into the test plugin, a thread-safe collector of stdio
// messages and raw connections.
constexpr auto kWait = 30s;  // generous bound for events on a loaded machine

const std::string kCookie =
    std::string(plugin::kDatabaseMagicCookieKey) + "=" + plugin::kDatabaseMagicCookieValue;

// Compared with the whole of standard error, not searched for in it, so a single log line written
// before the cookie check would fail CookieFailures.
constexpr char kLaunchedDirectly[] =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

class PluginHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/plugin-protocol-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Also clears away the sockets of plugins that a test ended with SIGKILL, since those get no
  // chance to remove their own.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A clean environment: the cookie, the versions, TMPDIR pointing at the test's directory.
  std::vector<std::string> env(const std::vector<std::string>& extra = {},
                               bool cookie = true) const {
    std::vector<std::string> e = {"PATH=/usr/bin:/bin", "TMPDIR=" + dir_,
                                  "PLUGIN_PROTOCOL_VERSIONS=5,6"};
    if (cookie) e.push_back(kCookie);
    for (const std::string& x : extra) {
      // An extra setting replaces the default of the same name instead of standing beside it. For
      // "PLUGIN_PROTOCOL_VERSIONS=5" the name is the part before '=', the default
      // "PLUGIN_PROTOCOL_VERSIONS=5,6" is erased, and the new entry is appended. Matching on name
      // plus "=" keeps a longer name with the same beginning from being erased too.
      std::string name = x.substr(0, x.find('='));
      std::erase_if(e, [&](const std::string& y) { return y.rfind(name + "=", 0) == 0; });
      e.push_back(x);
    }
    return e;
  }

  std::unique_ptr<PluginProcess> Launch(const std::string& binary, std::vector<std::string> e,
                                        std::vector<std::string> args = {}) {
    LaunchOptions options;
    options.path = binary;
    options.env = std::move(e);
    options.args = std::move(args);
    auto p = PluginProcess::Launch(options);
    EXPECT_TRUE(p.ok()) << p.error().text();
    // A failed launch is recorded as a non-fatal failure and gives null, because a helper that
    // returns a value cannot use the ASSERT macros.
    return p.ok() ? std::move(p).value() : nullptr;
  }

  // Launches and reads a handshake line that must parse.
  Handshake Start(PluginProcess* p) {
    auto line = p->ReadHandshakeLine(kWait);
    EXPECT_TRUE(line.ok()) << line.error().text() << "\nstderr: " << p->Stderr();
    // Without a line there is nothing to parse; the caller gets an empty Handshake and the test
    // goes on with the failure already recorded.
    if (!line.ok()) return {};
    auto h = ParseHandshakeLine(*line);
    EXPECT_TRUE(h.ok()) << h.error().text();
    return h.ok() ? *h : Handshake{};
  }

  // Waits for a plugin that ends by itself, and for all of its output; its exit code, or -1
  // when it did not exit normally.
  int ExitCode(PluginProcess* p) {
    auto exit = p->Wait(kWait);
    // Waiting for the end of the output as well as for the exit lets callers compare Stdout() and
    // Stderr() as complete texts right after this returns.
    if (!exit.ok() || !p->WaitForOutputEnd(kWait)) {
      ADD_FAILURE() << "the plugin did not end";
      return -1;
    }
    return exit->exited ? exit->code : -1;
  }

  // Shuts the plugin down and checks it ends with status 0 and its socket is gone.
  void ShutdownCleanly(PluginProcess* p, const Handshake& h) {
    HostClient client(h.Target());
    // A failed ASSERT returns from this helper only; the calling test is marked failed but
    // continues with its next statement.
    ASSERT_TRUE(client.Shutdown().ok());
    auto exit = p->Wait(kWait);
    ASSERT_TRUE(exit.ok()) << exit.error().text();
    EXPECT_TRUE(exit->exited);
    EXPECT_EQ(exit->code, 0);
    struct stat st;
    // Looked at only after the exit has been seen, so the plugin has had its whole shutdown to
    // remove the file. A stat that fails is the wanted result.
    EXPECT_NE(::stat(h.address.c_str(), &st), 0) << "socket file still there";
  }

  std::string dir_;
};

// Lines of the plugin's JSON log whose "@message" is `message`.
std::vector<nlohmann::json> LogLines(const std::string& stderr_text, const std::string& message) {
  std::vector<nlohmann::json> out;
  std::istringstream in(stderr_text);
  std::string line;
  while (std::getline(in, line)) {
    // Parsing starts at the first brace, so text in front of the JSON object is tolerated, and a
    // line without a brace is skipped.
    size_t brace = line.find('{');
    if (brace == std::string::npos) continue;
    // The last argument turns parse exceptions off: malformed text gives a discarded value, which
    // is not an object and so drops out at the next check.
    auto j = nlohmann::json::parse(line.substr(brace), nullptr, false);
    if (j.is_object() && j.value("@message", "") == message) out.push_back(j);
  }
  return out;
}

TEST_F(PluginHostTest, HandshakeLineShapeAndShutdown) {
  auto p = Launch(PLUGIN_BINARY, env());
  auto line = p->ReadHandshakeLine(kWait);
  ASSERT_TRUE(line.ok()) << line.error().text();
  // regex_match must cover the whole line, so this accepts five filled fields and an empty sixth
  // after the last bar, and rejects a seventh field. Version 6 is expected because env() offers
  // "5,6".
  std::regex shape("1\\|6\\|unix\\|" + dir_ + "/plugin[0-9]+\\|grpc\\|");
  EXPECT_TRUE(std::regex_match(*line, shape)) << *line;
  auto h = ParseHandshakeLine(*line);
  ASSERT_TRUE(h.ok());
  EXPECT_FALSE(h->multiplex.has_value());
  struct stat st;
  ASSERT_EQ(::stat(h->address.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  auto address = LogLines(p->Stderr(), "plugin address");
  // The handshake and the log travel on different descriptors, so having read the one does not
  // mean the other has arrived; if it has not, wait for it and collect again.
  if (address.empty()) {
    ASSERT_TRUE(p->WaitForStderr("plugin address", 1, kWait));
    address = LogLines(p->Stderr(), "plugin address");
  }
  ASSERT_EQ(address.size(), 1u);
  EXPECT_EQ(address[0]["@level"], "debug");
  EXPECT_EQ(address[0]["network"], "unix");
  EXPECT_EQ(address[0]["address"], h->address);

  ShutdownCleanly(p.get(), *h);
  EXPECT_EQ(p->Stdout(), *line + "\n") << "nothing but the handshake line on descriptor 1";
}

TEST_F(PluginHostTest, SeventhFieldWheneverMultiplexingIsAsked) {
  // The field says the plugin can multiplex, whatever value turned it on or off.
  for (const std::string value : {"true", "1", "false", "yes"}) {
    SCOPED_TRACE(value);
    auto p = Launch(PLUGIN_BINARY, env({"PLUGIN_MULTIPLEX_GRPC=" + value}));
    base::Result<std::string> line = p->ReadHandshakeLine(kWait);
    ASSERT_TRUE(line.ok()) << p->Stderr();
    base::Result<Handshake> h = ParseHandshakeLine(*line);
    ASSERT_TRUE(h.ok()) << *line;
    ASSERT_TRUE(h->multiplex.has_value());
    EXPECT_EQ(*h->multiplex, "true");
    // The last five characters are the bar and the word "true", which shows that the field closes
    // the line with nothing behind it.
    EXPECT_EQ(line->substr(line->size() - 5), "|true");
    // SIGKILL cannot be handled, so this plugin leaves its socket file behind for TearDown. Only
    // the run without the variable, below, is shut down in the regular way.
    ASSERT_TRUE(p->Signal(SIGKILL).ok());
  }
  auto p = Launch(PLUGIN_BINARY, env({}));
  Handshake h = Start(p.get());
  EXPECT_FALSE(h.multiplex.has_value());
  ShutdownCleanly(p.get(), h);
}

TEST_F(PluginHostTest, VersionNegotiation) {
  struct Case {
    std::string offer;
    int version;
    // The highest version both sides know wins, whatever the order of the offer: "5,6" and "6,5"
    // both give 6. An offer with nothing usable, such as "7" or the empty one, falls back to 5. An
    // entry that is not a plain number is logged and skipped, so "4,x,6" still gives 6, while " 6"
    // with its leading space is refused and leaves 5.
    std::string message;
  } cases[] = {
      {"5,6", 6, ""},
      {"6,5", 6, ""},
      {"5", 5, ""},
      {"7", 5, ""},
      {"", 5, ""},
      {"4,x,6", 6, "server sent invalid plugin version \"x\""},
      {" 6", 5, "server sent invalid plugin version \" 6\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("offer " + c.offer);
    auto p = Launch(PLUGIN_BINARY, env({"PLUGIN_PROTOCOL_VERSIONS=" + c.offer}));
    Handshake h = Start(p.get());
    EXPECT_EQ(h.app_version, c.version);
    if (!c.message.empty()) {
      EXPECT_TRUE(p->WaitForStderr(c.message, 1, kWait)) << p->Stderr();
    }
    ShutdownCleanly(p.get(), h);
    if (c.message.empty()) {
      EXPECT_THAT(p->Stderr(), Not(HasSubstr("invalid plugin version")));
    }
  }
}

TEST_F(PluginHostTest, CookieFailures) {
  // The cookie is missing, wrong, followed by a space, or empty. The last three go through the
  // replacement in env(), which drops the good cookie, so the child sees just the bad one. The
  // trailing space shows that the value is compared exactly, without trimming.
  std::vector<std::vector<std::string>> envs = {
      env({}, false),
      env({std::string(plugin::kDatabaseMagicCookieKey) + "=wrong"}),
      env({kCookie + " "}),
      env({std::string(plugin::kDatabaseMagicCookieKey) + "="}),
  };
  for (const auto& e : envs) {
    auto p = Launch(PLUGIN_BINARY, e);
    EXPECT_EQ(ExitCode(p.get()), 1);
    EXPECT_EQ(p->Stderr(), kLaunchedDirectly);
    EXPECT_EQ(p->Stdout(), "");
  }
}

TEST_F(PluginHostTest, BadSocketSettingsEndWithoutHandshake) {
  // A directory name of 110 characters is by itself longer than the 108 bytes Linux has for a Unix
  // socket path, so no file name inside it can fit. The directory is really created, so that its
  // absence cannot be the cause of the error.
  std::string long_dir = dir_ + "/" + std::string(110, 'd');
  std::filesystem::create_directory(long_dir);
  struct Case {
    std::string setting;
    std::string detail;
  } cases[] = {
      {"PLUGIN_UNIX_SOCKET_GROUP=no-such-group-for-plugin-tests",
       "failed to find gid from \\\"no-such-group-for-plugin-tests\\\""},
      {"PLUGIN_UNIX_SOCKET_DIR=" + dir_ + "/missing", dir_ + "/missing"},
      {"PLUGIN_UNIX_SOCKET_DIR=" + long_dir, "unix socket path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    auto p = Launch(PLUGIN_BINARY, env({c.setting}));
    // A start that fails on its settings ends with status 0, unlike a bad cookie, which ends with
    // 1. What tells a host about it is the empty standard output and the error in the log.
    EXPECT_EQ(ExitCode(p.get()), 0);
    EXPECT_EQ(p->Stdout(), "");
    auto lines = LogLines(p->Stderr(), "plugin init error");
    ASSERT_EQ(lines.size(), 1u) << p->Stderr();
    EXPECT_EQ(lines[0]["@level"], "error");
    EXPECT_THAT(p->Stderr(), HasSubstr(c.detail));
  }
  // Nothing was left behind in the socket directories.
  EXPECT_TRUE(std::filesystem::is_empty(long_dir));
}

TEST_F(PluginHostTest, AStartThatFailsAfterListeningRemovesTheSocket) {
  // The test plugin offers no automatic mutual TLS, so a host asking for it is refused once
  // the socket exists.
  std::string sockets = dir_ + "/sockets";
  // A directory for sockets alone, so the emptiness check at the end is not disturbed by anything
  // else the plugin may put under TMPDIR.
  std::filesystem::create_directory(sockets);
  auto p = Launch(TEST_PLUGIN_BINARY,
                  env({"PLUGIN_CLIENT_CERT=any", "PLUGIN_UNIX_SOCKET_DIR=" + sockets}));
  EXPECT_EQ(ExitCode(p.get()), 0);
  EXPECT_EQ(p->Stdout(), "");
  auto lines = LogLines(p->Stderr(), "plugin tls init");
  ASSERT_EQ(lines.size(), 1u) << p->Stderr();
  EXPECT_EQ(lines[0]["@level"], "error");
  EXPECT_TRUE(std::filesystem::is_empty(sockets));
}

TEST_F(PluginHostTest, UnusableClientCertificateIsLoggedAndTheStartGoesOn) {
  // It opens like a PEM certificate, but the body does not decode and there is no end line.
  const std::string text = "-----BEGIN CERTIFICATE-----\nnot base64\n";
  auto p = Launch(PLUGIN_BINARY, env({"PLUGIN_CLIENT_CERT=" + text}));
  base::Result<std::string> line = p->ReadHandshakeLine(kWait);
  ASSERT_TRUE(line.ok()) << p->Stderr();
  base::Result<Handshake> h = ParseHandshakeLine(*line);
  ASSERT_TRUE(h.ok()) << *line;
  EXPECT_FALSE(h->server_cert.empty()) << "the plugin still announces its own certificate";
  auto lines = LogLines(p->Stderr(), "client cert provided but failed to parse");
  ASSERT_EQ(lines.size(), 1u) << p->Stderr();
  EXPECT_EQ(lines[0]["@level"], "error");
  // The log must carry the variable's text unchanged, line breaks included; they are escaped in
  // the JSON and restored by the parser.
  EXPECT_EQ(lines[0]["cert"], text);
  ASSERT_TRUE(p->Signal(SIGKILL).ok());
}

// A group the socket can be given that differs from the one it would get anyway, if any.
std::optional<gid_t> OtherGroup() {
  std::vector<gid_t> groups(256);
  // On failure getgroups returns -1, and the loop below then runs zero times.
  int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < n; ++i) {
    if (groups[i] != ::getegid()) return groups[i];
  }
  if (::geteuid() == 0) {
    // Root may give a file to a group it is not a member of, so the first of these low ids that
    // exists in the group database will do.
    for (gid_t g : {1, 2, 3, 4}) {
      if (::getgrgid(g) != nullptr) return g;
    }
  }
  return std::nullopt;
}

TEST_F(PluginHostTest, SocketGroupAndMode) {
  // Without another group the process's own is used; the test still runs, but the group check then
  // cannot tell a socket that was changed from one that was left alone.
  gid_t gid = OtherGroup().value_or(::getegid());
  struct group* g = ::getgrgid(gid);
  ASSERT_NE(g, nullptr);
  // The group is given once by number and once by name. Both strings are copies made before the
  // loop starts, so later lookups that reuse the storage behind g cannot change them.
  for (const std::string& setting : {std::to_string(gid), std::string(g->gr_name)}) {
    SCOPED_TRACE(setting);
    auto p = Launch(PLUGIN_BINARY, env({"PLUGIN_UNIX_SOCKET_GROUP=" + setting}));
    Handshake h = Start(p.get());
    struct stat st;
    ASSERT_EQ(::stat(h.address.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, gid);
    ShutdownCleanly(p.get(), h);
  }
}

TEST_F(PluginHostTest, InterruptsAreCountedAndIgnored) {
  // With the client library's own threads too: they start while the environment is made, at
  // the very start, and must not be the ones an interrupt is delivered to.
  struct Case {
    const char* name;
    std::vector<std::string> env;
  } cases[] = {
      {"no client library", {}},
      {"a client library that starts a thread",
       {"ORACLE_CLIENT_LIBRARY=" STANDIN_LIBRARY, "ORACLE_STANDIN_ENABLE=1",
        "ORACLE_STANDIN_ENV_THREAD=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Launch(PLUGIN_BINARY, env(c.env));
    Handshake h = Start(p.get());
    const std::string message = "plugin received interrupt signal, ignoring";
    for (int n = 1; n <= 2; ++n) {
      ASSERT_TRUE(p->Signal(SIGINT).ok());
      // The second interrupt must wait until the first has been logged. Ordinary signals do not
      // queue: two SIGINTs pending at once merge into one, and the count would never reach 2.
      ASSERT_TRUE(p->WaitForStderr(message, n, kWait)) << p->Stderr();
    }
    auto lines = LogLines(p->Stderr(), message);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["@level"], "trace");
    EXPECT_EQ(lines[0]["count"], 1);
    EXPECT_EQ(lines[1]["count"], 2);
    HostClient client(h.Target());
    // Still being served after two interrupts is the proof that they were ignored and not taken as
    // the start of a shutdown.
    auto health = client.HealthCheck("plugin");
    ASSERT_TRUE(health.ok()) << health.error().text();
    EXPECT_EQ(*health, "SERVING");
    ShutdownCleanly(p.get(), h);
  }
}

// Launches `binary` from an intermediate process that then waits; the plugin's pid and its
// standard output (standard error is dropped). The test process adopts what its children
// leave behind, so the plugin can be waited for once the intermediate is gone.
struct Orphanable {
  pid_t intermediate = -1;
  pid_t plugin = -1;
  int stdout_fd = -1;
};

Orphanable LaunchThroughIntermediate(const std::string& binary, std::vector<std::string> env) {
  Orphanable o;
  int out[2], pid_pipe[2];
  // Close-on-exec keeps the pipe ends out of the plugin, except for the copy dup2 makes as
  // descriptor 1, which does not inherit the flag.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(pid_pipe, O_CLOEXEC) != 0) return o;
  // The pointer arrays are built before the fork, because a child forked from a process with
  // several threads may only make async-signal-safe calls until it execs, and allocating memory is
  // not one. The pointers refer into env and binary, which outlive their use here.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
  o.intermediate = ::fork();
  if (o.intermediate == 0) {
    pid_t plugin = ::fork();
    if (plugin == 0) {
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      ::dup2(out[1], 1);
      ::dup2(devnull, 2);
      ::execve(binary.c_str(), argv, envp.data());
      ::_exit(127);
    }
    (void)!::write(pid_pipe[1], &plugin, sizeof plugin);
    // Stays alive as the plugin's parent until the test kills it, and never returns into the test
    // code it was forked from.
    for (;;) ::pause();
  }
  ::close(out[1]);
  ::close(pid_pipe[1]);
  // The plugin is a grandchild, so its pid is known only through this pipe. With the write end
  // closed here, the read ends instead of hanging if the intermediate dies before writing. If the
  // inner fork fails, the -1 it gives is what arrives.
  if (::read(pid_pipe[0], &o.plugin, sizeof o.plugin) != sizeof o.plugin) o.plugin = -1;
  ::close(pid_pipe[0]);
  o.stdout_fd = out[0];
  return o;
}

// The first line on `fd`, waiting up to `bound`.
std::string ReadLine(int fd, std::chrono::milliseconds bound) {
  std::string line;
  char c;
  auto until = std::chrono::steady_clock::now() + bound;
  // Polling in slices of 100 ms gets the deadline checked between them. At the deadline or at the
  // end of the stream, what has been read so far is returned, possibly an empty string.
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    // One byte at a time, so nothing after the newline is taken from the descriptor.
    if (::read(fd, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

TEST_F(PluginHostTest, APluginWhoseHostIsKilledShutsDown) {
  // As a subreaper this process, and not init, becomes the parent of the orphaned plugin, and only
  // a parent can collect its exit status with waitpid. It has to be set before the intermediate
  // dies.
  ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 1));
  Orphanable o = LaunchThroughIntermediate(PLUGIN_BINARY, env());
  ASSERT_GT(o.plugin, 0);
  auto h = ParseHandshakeLine(ReadLine(o.stdout_fd, kWait));
  ASSERT_TRUE(h.ok()) << h.error().text();

  // The host dies without a word; the plugin, handed to this process, ends by itself.
  ASSERT_EQ(0, ::kill(o.intermediate, SIGKILL));
  ASSERT_EQ(o.intermediate, ::waitpid(o.intermediate, nullptr, 0));
  // waitpid has no timeout, but a pidfd becomes readable when its process ends, so poll can bound
  // the wait, here to 30000 ms. The pid stays valid even if the plugin has already ended, since it
  // remains a zombie until the waitpid below.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, o.plugin, 0));
  ASSERT_GE(pidfd, 0);
  pollfd p{pidfd, POLLIN, 0};
  const bool ended = ::poll(&p, 1, static_cast<int>(kWait / 1ms)) == 1;
  // Makes sure the unbounded waitpid that follows returns. The verdict on `ended` is held back
  // until the child is reaped and the subreaper setting undone.
  if (!ended) ::kill(o.plugin, SIGKILL);
  int status = 0;
  ASSERT_EQ(o.plugin, ::waitpid(o.plugin, &status, 0));
  ::close(pidfd);
  ::close(o.stdout_fd);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(ended) << "the plugin kept serving without its host";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat st;
  EXPECT_NE(::stat(h->address.c_str(), &st), 0) << "socket file still there";
}

TEST_F(PluginHostTest, AHostEmulatorWhoseReaderGoesAwayStillShutsThePluginDown) {
  // `plugin-host PLUGIN | head -1`: the reader goes after the first line.
  const std::string script = dir_ + "/run.sh";
  {
    std::ofstream out(script);
    out << "cd " << dir_ << "\n"
        << "env -i PATH=/usr/bin:/bin TMPDIR=" << dir_ << " " << PLUGIN_HOST_BINARY << " "
        << PLUGIN_BINARY << " | head -1 > /dev/null\n"
        << "echo \"${PIPESTATUS[0]}\"\n";
  }
  // Run with bash explicitly, because PIPESTATUS is not a feature of plain sh. Its element 0 is
  // the status of the emulator, where the pipeline's own status would be that of head.
  FILE* run = ::popen(("bash " + script).c_str(), "r");
  ASSERT_NE(run, nullptr);
  char status[32] = {0};
  ASSERT_NE(std::fgets(status, sizeof status, run), nullptr);
  ::pclose(run);
  // It did not die of SIGPIPE (128 + 13); it reports the lost output with status 1.
  EXPECT_EQ(std::string(status), "1\n");
  // Sockets are named "plugin" and a number, so a leftover shows by its prefix; run.sh does not
  // match.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().rfind("plugin", 0), std::string::npos)
        << "left behind: " << entry.path();
  }
}

TEST_F(PluginHostTest, HealthAndReflection) {
  auto p = Launch(PLUGIN_BINARY, env());
  Handshake h = Start(p.get());
  HostClient client(h.Target());
  for (const std::string service : {"", "plugin"}) {
    EXPECT_EQ(client.HealthCheck(service).value(), "SERVING");
    EXPECT_EQ(client.HealthWatchFirst(service).value(), "SERVING");
  }
  auto unknown = client.HealthCheck("other");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().code(), static_cast<int>(grpc::StatusCode::NOT_FOUND));

  const std::vector<std::string> expected = {
      "grpc.health.v1.Health", "grpc.reflection.v1alpha.ServerReflection",
      "grpc.reflection.v1.ServerReflection", "plugin.GRPCBroker", "plugin.GRPCController",
      "plugin.GRPCStdio",
      // The database entry's services; the multiplexing probe only under version 6.
      "dbplugin.v5.Database", "logical.PluginVersion",
      "pluginutil.multiplexing.PluginMultiplexing"};
  struct Symbol {
    std::string name;
    std::string file;
  } symbols[] = {
      {"grpc.health.v1.Health", "grpc/health/v1/health.proto"},
      {"plugin.GRPCBroker", "internal/plugin/grpc_broker.proto"},
      {"plugin.ConnInfo.Knock", "internal/plugin/grpc_broker.proto"},
      {"plugin.GRPCController", "internal/plugin/grpc_controller.proto"},
      {"plugin.GRPCStdio", "internal/plugin/grpc_stdio.proto"},
      {"grpc.reflection.v1.ServerReflection", "grpc/reflection/v1/reflection.proto"},
      {"dbplugin.v5.Database", "sdk/database/dbplugin/v5/proto/database.proto"},
      {"dbplugin.v5.NewUserRequest", "sdk/database/dbplugin/v5/proto/database.proto"},
      {"logical.PluginVersion", "sdk/logical/version.proto"},
      {"pluginutil.multiplexing.PluginMultiplexing", "sdk/helper/pluginutil/multiplexing.proto"},
  };
  for (bool v1alpha : {false, true}) {
    SCOPED_TRACE(v1alpha ? "v1alpha" : "v1");
    auto services = client.ListServices(v1alpha);
    ASSERT_TRUE(services.ok()) << services.error().text();
    // Exact apart from order: an additional service fails the test just as a missing one does.
    EXPECT_THAT(*services, ::testing::UnorderedElementsAreArray(expected));
    for (const Symbol& s : symbols) {
      auto files = client.FilesContainingSymbol(s.name, v1alpha);
      ASSERT_TRUE(files.ok()) << s.name << ": " << files.error().text();
      ASSERT_FALSE(files->empty());
      // The file that defines the symbol is expected first, even for a message nested in another,
      // such as plugin.ConnInfo.Knock. Files it imports may follow, which the check of
      // plugin.StdioData below looks for.
      EXPECT_EQ(files->front(), s.file);
    }
    auto stdio_files = client.FilesContainingSymbol("plugin.StdioData", v1alpha);
    EXPECT_THAT(*stdio_files, ::testing::Contains("google/protobuf/empty.proto"));
    EXPECT_FALSE(client.FilesContainingSymbol("no.such.Symbol", v1alpha).ok());
  }
  ShutdownCleanly(p.get(), h);
}

// Calls "/test.Print/<stream>" of the test plugin with `text`.
grpc::Status Print(const std::shared_ptr<grpc::Channel>& channel, const std::string& stream,
                   const std::string& text) {
  grpc::GenericStub stub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kWait);
  grpc::Slice slice(text);
  grpc::ByteBuffer request(&slice, 1), response;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&context, "/test.Print/" + stream, grpc::StubOptions(), &request, &response,
                 [&](grpc::Status s) { done.set_value(s); });
  // Blocks until the callback has run. The stub, the context and both buffers live on this stack
  // and are used by the call until then, so returning earlier would pull them away.
  grpc::Status s = done.get_future().get();
  if (!s.ok()) ADD_FAILURE() << stream << ": " << s.error_message();
  return s;
}

// What a StdioStream received, per channel, with every message checked on arrival.
// Thread-safe; mu guards the fields below it.
struct Received {
  base::Mutex mu;
  base::CondVar cv;
  std::string out GUARDED_BY(mu);
  std::string err GUARDED_BY(mu);
  size_t largest GUARDED_BY(mu) = 0;
  int bad GUARDED_BY(mu) = 0;  // messages with INVALID channel or empty data

  void Add(const plugin::StdioData& d) EXCLUDES(mu) {
    base::MutexLock lock(&mu);
    // A bad message is only counted here; its data is still appended, and the test checks
    // afterwards that the count is 0.
    if (d.data().empty() || d.channel() == plugin::StdioData::INVALID) ++bad;
    (d.channel() == plugin::StdioData::STDERR ? err : out) += d.data();
    largest = std::max(largest, d.data().size());
    cv.SignalAll();
  }
  bool WaitFor(size_t out_size, size_t err_size) EXCLUDES(mu) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    base::MutexLock lock(&mu);
    // Waits for sizes, not contents, since how the text is cut into messages is not fixed. Surplus
    // bytes also end the wait and are left to the caller's comparison to catch. At the deadline
    // the sizes are looked at one last time.
    while (out.size() < out_size || err.size() < err_size) {
      if (!cv.WaitUntil(&mu, deadline)) return out.size() >= out_size && err.size() >= err_size;
    }
    return true;
  }
};

TEST_F(PluginHostTest, StdioDeliversWhatTheProgramPrints) {
  auto p = Launch(TEST_PLUGIN_BINARY, env());
  Handshake h = Start(p.get());
  HostClient client(h.Target());
  // Printed before any stream is open: kept back for the first one.
  ASSERT_TRUE(Print(client.channel(), "Stdout", "early out|").ok()) << p->Stderr();
  ASSERT_TRUE(Print(client.channel(), "Stderr", "early err|").ok());

  // Declared before the stream, so it is destroyed after it; the stream's callback holds a
  // reference to it.
  Received got;
  auto stream = std::make_unique<StdioStream>(client.channel(),
                                              [&](const plugin::StdioData& d) { got.Add(d); });
  std::string big(5000, 'x');
  // Marks every 97th byte with a changing letter, so lost or reordered pieces show in the
  // comparison: offset 0 becomes 'a', 97 becomes 't' (97 mod 26 is 19) and 194 becomes 'm'.
  for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(Print(client.channel(), "Cout", "cout|").ok());
  ASSERT_TRUE(Print(client.channel(), "Cerr", "cerr|").ok());
  ASSERT_TRUE(Print(client.channel(), "Stdout", big).ok());

  std::string want_out = "early out|cout|" + big;
  std::string want_err = "early err|cerr|";
  // With the early text included that is 10 + 5 + 5000 = 5015 bytes of output and 10 + 5 = 15 of
  // errors.
  ASSERT_TRUE(got.WaitFor(want_out.size(), want_err.size()));
  {
    base::MutexLock lock(&got.mu);
    EXPECT_EQ(got.out, want_out);
    EXPECT_EQ(got.err, want_err);
    // No message may carry more than 1024 bytes, so the 5000-byte print has to arrive in at least
    // five pieces.
    EXPECT_LE(got.largest, 1024u);
    EXPECT_EQ(got.bad, 0);
  }
  stream->Cancel();
  grpc::Status ended = stream->Finish();
  // The host cancelled: the plugin answered success, which the client sees as its own cancel.
  EXPECT_EQ(ended.error_code(), grpc::StatusCode::CANCELLED);

  // Only the handshake line ever reached descriptor 1; the log on descriptor 2 has none of it.
  EXPECT_THAT(p->Stdout(), Not(HasSubstr("cout|")));
  EXPECT_THAT(p->Stdout(), Not(HasSubstr("early out")));
  EXPECT_THAT(p->Stderr(), Not(HasSubstr("cerr|")));

  // A second stream gets what is printed after the first one ended.
  Received again;
  StdioStream second(client.channel(), [&](const plugin::StdioData& d) { again.Add(d); });
  ASSERT_TRUE(Print(client.channel(), "Stderr", "later").ok());
  // "later" has five bytes; nothing is expected on the output channel.
  ASSERT_TRUE(again.WaitFor(0, 5));
  {
    base::MutexLock lock(&again.mu);
    EXPECT_EQ(again.err, "later");
  }
  ShutdownCleanly(p.get(), h);
}

TEST_F(PluginHostTest, ShutdownWhileAHandlerIsStuckPrinting) {
  auto p = Launch(TEST_PLUGIN_BINARY, env());
  Handshake h = Start(p.get());
  // Twice what a pipe holds, with nobody streaming stdio: the handler's write blocks.
  // (Kept small enough to be sent whole: a request still being sent when the plugin goes
  // makes the client channel's teardown wait ten seconds.)
  grpc::Slice slice(std::string(128 << 10, 'z'));
  grpc::ByteBuffer request(&slice, 1), response;
  HostClient client(h.Target());
  grpc::GenericStub stub(client.channel());
  // No deadline is set, so the call cannot end by timing out: the failure expected at the end
  // comes from the plugin going away.
  grpc::ClientContext context;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&context, "/test.Print/Stdout", grpc::StubOptions(), &request, &response,
                 [&](grpc::Status s) { done.set_value(s); });
  EXPECT_EQ(client.HealthCheck("plugin").value(), "SERVING");
  ShutdownCleanly(p.get(), h);
  // Besides checking the status, this waits for the callback, which refers to `done` and must not
  // run after the test has returned.
  EXPECT_FALSE(done.get_future().get().ok());
}

TEST_F(PluginHostTest, FactoryFailureIsReportedOnStdout) {
  auto p = Launch(TEST_PLUGIN_BINARY, env({"TEST_PLUGIN_FACTORY_FAIL=engine refused to start"}));
  EXPECT_EQ(ExitCode(p.get()), 1);
  // The message stands where the handshake line would be and is the whole of standard output.
  EXPECT_EQ(p->Stdout(), "engine refused to start\n");
}

TEST_F(PluginHostTest, FactoryRunsOnceBeforeTheHandshake) {
  for (const std::string offer : {"5", "6"}) {
    SCOPED_TRACE(offer);
    // A log of its own for each offer, so the run for version 6 does not read what the run for
    // version 5 wrote.
    std::string log = dir_ + "/factory-" + offer;
    auto p = Launch(TEST_PLUGIN_BINARY,
                    env({"TEST_PLUGIN_FACTORY_LOG=" + log, "PLUGIN_PROTOCOL_VERSIONS=" + offer}));
    Handshake h = Start(p.get());
    EXPECT_EQ(h.app_version, std::stoi(offer));
    // Read right after the handshake, so it shows what had happened by then; a second run of the
    // factory would be a second line.
    std::ifstream in(log);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "factory\n");
    ShutdownCleanly(p.get(), h);
  }
}

TEST_F(PluginHostTest, FlagsAreAcceptedAndIgnored) {
  struct Case {
    std::vector<std::string> args;
    std::string diagnostic;  // "" when none is expected
  } cases[] = {
      {{"-tls-skip-verify", "-ca-cert", "/etc/ssl/certs/ca.pem"}, ""},
      {{"--client-cert=/x", "--tls-server-name", "db"}, ""},
      {{"-no-such-flag"}, "flag provided but not defined: -no-such-flag"},
      {{"-tls-skip-verify=maybe"}, "invalid boolean value \"maybe\" for -tls-skip-verify"},
      {{"-ca-path"}, "flag needs an argument: -ca-path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto p = Launch(PLUGIN_BINARY, env(), c.args);
    // A handshake is expected in all five cases: a bad flag costs a diagnostic and the usage text,
    // but does not stop the start.
    Handshake h = Start(p.get());
    if (c.diagnostic.empty()) {
      EXPECT_THAT(p->Stderr(), Not(HasSubstr("Usage of")));
    } else {
      ASSERT_TRUE(p->WaitForStderr("Usage of quarn plugin settings:", 1, kWait));
      EXPECT_THAT(p->Stderr(), HasSubstr(c.diagnostic));
    }
    ShutdownCleanly(p.get(), h);
  }
}

TEST_F(PluginHostTest, MemoryLockSwitchReadsExactlyTrue) {
  for (const std::string value : {"True", "1", "TRUE", "yes"}) {
    SCOPED_TRACE(value);
    auto p = Launch(PLUGIN_BINARY, env({"QUARN_PLUGIN_MLOCK_ENABLED=" + value}));
    Handshake h = Start(p.get());
    // VmLck is the kernel's figure for the memory a process has locked; 0 shows that these near
    // misses of "true" leave locking off.
    EXPECT_EQ(ProcStatus(p->pid(), "VmLck"), 0);
    ShutdownCleanly(p.get(), h);
  }
}

TEST_F(PluginHostTest, StartsWithMemoryLocked) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer makes mlockall do nothing";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer makes mlockall do nothing";
#endif
#endif
  struct rlimit lim;
  ASSERT_EQ(::getrlimit(RLIMIT_MEMLOCK, &lim), 0);
  // 256 MiB, or 268435456 bytes.
  constexpr rlim_t kNeeded = 256ull << 20;
  if (::geteuid() != 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < kNeeded) {
    // The soft limit can be raised as far as the hard one without privileges, and the plugin
    // inherits it as a child. Root is left out because the limit does not bind it.
    lim.rlim_cur = lim.rlim_max;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < kNeeded) {
      GTEST_SKIP() << "RLIMIT_MEMLOCK is " << lim.rlim_max
                   << " bytes at most and cannot be raised; the lock needs more";
    }
    ASSERT_EQ(::setrlimit(RLIMIT_MEMLOCK, &lim), 0);
  }
  auto p = Launch(PLUGIN_BINARY, env({"QUARN_PLUGIN_MLOCK_ENABLED=true"}));
  Handshake h = Start(p.get());
  long locked = ProcStatus(p->pid(), "VmLck");
  EXPECT_GT(locked, 0);
  HostClient client(h.Target());
  EXPECT_EQ(client.HealthCheck("plugin").value(), "SERVING");
  ShutdownCleanly(p.get(), h);
}

// A raw connection to the plugin's socket.
int RawConnect(const std::string& path) {
  base::Result<base::UniqueFd> conn = net::DialUnix(path);
  // Release gives up ownership, so the caller has to close the descriptor; -1 stands for a failed
  // connection.
  return conn.ok() ? conn->Release() : -1;
}

TEST_F(PluginHostTest, BadClientsDisturbNoOne) {
  auto p = Launch(PLUGIN_BINARY, env());
  Handshake h = Start(p.get());
  std::vector<int> fds;
  // Many half-open connections that never speak, and some that send garbage and close.
  for (int i = 0; i < 64; ++i) {
    int fd = RawConnect(h.address);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  for (int i = 0; i < 8; ++i) {
    int fd = RawConnect(h.address);
    ASSERT_GE(fd, 0);
    std::string garbage = "GET / HTTP/1.1\r\n\r\n\x00\xff\x01garbage" + std::to_string(i);
    (void)!::write(fd, garbage.data(), garbage.size());
    // Even rounds close at once and odd ones stay open, so with the 64 silent connections 68 are
    // held from here on.
    if (i % 2 == 0)
      ::close(fd);
    else
      fds.push_back(fd);
  }
  HostClient client(h.Target());
  auto health = client.HealthCheck("plugin");
  ASSERT_TRUE(health.ok()) << health.error().text();
  EXPECT_EQ(*health, "SERVING");
  // A client that never reads its stdio stream holds nobody up either.
  StdioStream idle(client.channel(), [](const plugin::StdioData&) {});
  EXPECT_EQ(client.HealthCheck("").value(), "SERVING");
  ShutdownCleanly(p.get(), h);
  // Closed only now, so the shutdown above had to finish while these connections and the idle
  // stream were still open.
  for (int fd : fds) ::close(fd);
}

}  // namespace
}  // namespace host_emulator
