/*
 * Runs the listener, its access rules and its failures against real sockets and files, each test
 * in a temporary directory of its own. DialUnix plays the client. Some tests change state of the
 * whole process (the descriptor limit, the umask, TMPDIR), so they rely on tests running one after
 * another.
 */
#include "net/unix_socket.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/notification.h"
#include "net/testing/temp_dir.h"

namespace net {
namespace {

// A connected descriptor, or -1.
int ConnectTo(const std::string& path) {
  // Release gives up ownership, so the caller has to close the number returned.
  base::Result<base::UniqueFd> conn = DialUnix(path);
  return conn.ok() ? conn->Release() : -1;
}

TEST(ServerListenerTest, ReservesAcceptsAndRemoves) {
  testing::TempDir dir;
  UnixSocketConfig config;
  config.socket_dir = dir.path();
  auto made = ServerListenerUnix(config);
  ASSERT_TRUE(made.ok()) << made.error().text();
  std::unique_ptr<Listener> listener = std::move(made).value();
  EXPECT_EQ(listener->Network(), "unix");
  EXPECT_TRUE(std::regex_match(listener->Address(), std::regex(dir.path() + "/plugin[0-9]+")));

  // The kernel queues the connection on the listening socket, so connecting succeeds before Accept
  // runs and one thread can do both.
  int client = ConnectTo(listener->Address());
  ASSERT_GE(client, 0);
  auto conn = listener->Accept();
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  EXPECT_TRUE(::fcntl(conn->get(), F_GETFL) & O_NONBLOCK);
  ::close(client);

  // Close wakes a blocked Accept and removes the socket file.
  std::thread closer([&] { EXPECT_TRUE(listener->Close().ok()); });
  // The outcome is the same whichever thread gets there first: Accept either sees the flag on
  // entry or is woken from its poll.
  auto after = listener->Accept();
  // Accept can return before the clean-up has run, so the file is checked only after the closing
  // thread has finished.
  closer.join();
  ASSERT_FALSE(after.ok());
  EXPECT_TRUE(after.error().SameAs(ErrListenerClosed()));
  struct stat st;
  EXPECT_NE(::stat(listener->Address().c_str(), &st), 0);
  EXPECT_FALSE(listener->Close().ok());
}

TEST(ServerListenerTest, AcceptRetriesWhenOutOfDescriptors) {
  testing::TempDir dir;
  auto made = ListenUnix(dir.path() + "/s");
  ASSERT_TRUE(made.ok());
  std::unique_ptr<Listener> listener = std::move(made).value();
  // A first connection accepted, and the accepting thread running, while descriptors are
  // plenty. Under UndefinedBehaviorSanitizer this matters: its check of an object's dynamic
  // type needs a pipe the first time it meets a class, which it cannot make once descriptors
  // run out (it then reports a false "invalid vptr"), so the accept path meets its classes here.
  int first = ConnectTo(listener->Address());
  ASSERT_GE(first, 0);
  ASSERT_TRUE(listener->Accept().ok());
  ::close(first);
  // Connected before the limit drops, because the client needs a descriptor as well.
  int client = ConnectTo(listener->Address());
  ASSERT_GE(client, 0);

  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup returns the lowest free number, so every number below `probe` is in use.
  int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);

  // No early return from here until the join.
  std::optional<base::Result<base::UniqueFd>> conn;
  clockid_t cpu_clock;
  base::Notification started, go, accepted;
  std::thread acceptor([&] {
    // Stored before `started` is notified, so the main thread reads it only after it is set.
    pthread_getcpuclockid(pthread_self(), &cpu_clock);
    started.Notify();
    go.WaitForNotification();
    conn.emplace(listener->Accept());
    accepted.Notify();
  });
  started.WaitForNotification();
  struct rlimit tight = saved;
  // The limit is one above the highest number allowed. If `probe` is 9, only 0 to 8 may be used,
  // and all of them are taken.
  tight.rlim_cur = static_cast<rlim_t>(probe);  // no descriptor can be made now
  EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  EXPECT_LT(::dup(0), 0);
  EXPECT_EQ(errno, EMFILE);
  go.Notify();
  // Accept keeps retrying while descriptors are exhausted, and sleeps between tries: the
  // connection stays waiting on the socket, which polling would report ready again and again.
  EXPECT_FALSE(accepted.WaitForNotificationWithTimeout(std::chrono::milliseconds(300)));
  // This clock counts only the time the accepting thread runs. Pauses of 5, 10, 20, 40, 80 and 160
  // ms allow about six tries in the 300 ms, which cost next to nothing, while a spinning loop
  // could use most of that time. It is read before the join, while the thread still exists.
  timespec used{};
  EXPECT_EQ(0, ::clock_gettime(cpu_clock, &used));
  // Without this the join would never return: the next retry after the current pause needs a free
  // descriptor.
  EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LT(used.tv_sec * 1000 + used.tv_nsec / 1000000, 100) << "the back-off spins";
  acceptor.join();
  ASSERT_TRUE(conn->ok()) << conn->error().text();
  EXPECT_GE((*conn)->get(), 0);
  ::close(client);
  EXPECT_TRUE(listener->Close().ok());
}

TEST(ServerListenerTest, OnlyTheOwnerOrTheGroupMayConnectWhateverTheUmask) {
  testing::TempDir dir;
  // With no umask, bind leaves the file open to everyone, so the exact modes below can only come
  // from the listener's own chmod.
  const mode_t saved = ::umask(0);
  struct Case {
    std::string group;
    mode_t mode;
  };
  // A process may give its own file to its own group without privileges, so the second case needs
  // no root.
  for (const Case& c : {Case{"", 0600}, Case{std::to_string(::getegid()), 0660}}) {
    UnixSocketConfig config;
    config.socket_dir = dir.path();
    config.group = c.group;
    auto made = ServerListenerUnix(config);
    ASSERT_TRUE(made.ok()) << made.error().text();
    struct stat st;
    ASSERT_EQ(::stat((*made)->Address().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode) << "group \"" << c.group << "\"";
    EXPECT_TRUE((*made)->Close().ok());
  }
  ::umask(saved);
}

TEST(ServerListenerTest, FailsCleanlyOnBadDirectories) {
  testing::TempDir dir;
  // 120 characters are a valid directory name but too long for a socket address. The reservation
  // therefore succeeds and the address check fails, whereas the missing directory already fails at
  // the reservation.
  std::string long_dir = dir.path() + "/" + std::string(120, 'x');
  std::filesystem::create_directory(long_dir);
  for (const std::string& d : {dir.path() + "/missing", long_dir}) {
    UnixSocketConfig config;
    config.socket_dir = d;
    auto made = ServerListenerUnix(config);
    ASSERT_FALSE(made.ok()) << d;
    EXPECT_THAT(made.error().text(), ::testing::HasSubstr(d));
  }
  // Shows that the reserved placeholder was removed before the address was refused.
  EXPECT_TRUE(std::filesystem::is_empty(long_dir));
}

TEST(ServerListenerTest, TempDirectoryIsTheDefault) {
  testing::TempDir dir;
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  // TMPDIR is read during this call only, so it can be unset before the assertions, which might
  // leave the test early.
  auto made = ServerListenerUnix(UnixSocketConfig{});
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(made.ok()) << made.error().text();
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ((*made)->Address().rfind(dir.path() + "/plugin", 0), 0u);
  EXPECT_TRUE((*made)->Close().ok());
}

TEST(SetGroupWritableTest, GroupByIdOrName) {
  testing::TempDir dir;
  std::string path = dir.path() + "/f";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  gid_t gid = ::getegid();
  struct group* g = ::getgrgid(gid);
  ASSERT_NE(g, nullptr);
  for (const std::string& group : {std::to_string(gid), std::string(g->gr_name)}) {
    // Resets the mode so that the second pass cannot succeed on what the first one left behind.
    ASSERT_TRUE(::chmod(path.c_str(), 0600) == 0);
    ASSERT_TRUE(SetGroupWritable(path, group, 0660).ok()) << group;
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, gid);
  }
}

TEST(SetGroupWritableTest, UnknownGroupAndMissingFile) {
  testing::TempDir dir;
  // The lookup fails before chown or chmod is reached, so the directory keeps its group and mode.
  base::Status st = SetGroupWritable(dir.path(), "no-such-group-here", 0660);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(),
            "failed to find gid from \"no-such-group-here\": group: unknown group "
            "no-such-group-here");
  ASSERT_EQ(st.error().causes().size(), 1u);

  // A numeric group skips the lookup, so chown is the first call to meet the missing path and its
  // name opens the error.
  base::Status missing = SetGroupWritable(dir.path() + "/none", std::to_string(::getegid()), 0660);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().text(), ::testing::StartsWith("chown " + dir.path() + "/none: "));
}

}  // namespace
}  // namespace net
