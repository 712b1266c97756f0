// Host-name lookups bounded by the caller's wait: literals without a lookup, names through
// the lookup on a helper thread, a lookup that does not answer given up at the deadline or
// the wake-up (and finishing harmlessly later), and the limit on lookups in flight.
#include "ocinet/resolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "base/notification.h"
#include "base/unique_fd.h"

namespace ocinet {
namespace {

// Waits at most this long for the helpers of a test to finish.
constexpr std::chrono::seconds kEventTimeout(60);

// Builds an IPv4 stream address as a lookup would return it; `addr_len` is the size of the IPv4
// structure, not of the whole storage.
ResolvedAddress V4(const char* text, int port) {
  ResolvedAddress r;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, text, &a.sin_addr);
  r.family = AF_INET;
  r.socktype = SOCK_STREAM;
  std::memcpy(&r.addr, &a, sizeof a);
  r.addr_len = sizeof a;
  return r;
}

std::string Text(const ResolvedAddress& r) {
  char buf[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (r.family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&r.addr);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    port = ntohs(a->sin_port);
  } else {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&r.addr);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    port = ntohs(a->sin6_port);
  }
  return std::string(buf) + " " + std::to_string(port);
}

// A lookup that answers only once `release` is notified.
Lookup Stalled(std::shared_ptr<base::Notification> release) {
  // The lambda shares ownership of the notification, so a helper still blocked on it holds a live
  // object even after the test body has returned.
  return [release](const std::string&, int port) -> base::Result<std::vector<ResolvedAddress>> {
    release->WaitForNotification();
    return std::vector<ResolvedAddress>{V4("192.0.2.1", port)};
  };
}

// Polls the count every millisecond and gives up after kEventTimeout, so a stuck helper fails the
// test rather than hanging it. The count is process-wide, so tests wait here to leave none of
// their lookups to the next one.
bool WaitForNoLookups() {
  const auto deadline = std::chrono::steady_clock::now() + kEventTimeout;
  while (LookupsInFlight() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(ResolverTest, LiteralsNeedNoLookupAndNamesGoThroughIt) {
  const Lookup never = [](const std::string& host,
                          int) -> base::Result<std::vector<ResolvedAddress>> {
    // ADD_FAILURE rather than a fatal assertion, because this lambda has to return a value.
    ADD_FAILURE() << "looked up " << host;
    return base::Error::New("no");
  };
  const struct {
    const char* host;
    const char* want;
  } literals[] = {
      {"127.0.0.1", "127.0.0.1 1521"}, {"::1", "::1 1521"}, {"10.1.2.3", "10.1.2.3 1521"}};
  for (const auto& c : literals) {
    auto r = Resolve(c.host, 1521, WaitBound{}, never);
    ASSERT_TRUE(r.ok()) << r.error().text();
    // The stream socket type in the hints keeps getaddrinfo from listing the same address once for
    // each protocol, hence exactly one entry.
    ASSERT_EQ(r->size(), 1u) << c.host;
    EXPECT_EQ(Text((*r)[0]), c.want);
  }

  const Lookup two = [](const std::string& host,
                        int port) -> base::Result<std::vector<ResolvedAddress>> {
    if (host != "db.example") return base::Error::New("cannot resolve host \"" + host + "\"");
    return std::vector<ResolvedAddress>{V4("192.0.2.7", port), V4("192.0.2.8", port)};
  };
  auto r = Resolve("db.example", 1522, WaitBound{}, two);
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ(Text((*r)[0]), "192.0.2.7 1522");
  EXPECT_EQ(Text((*r)[1]), "192.0.2.8 1522");
  // The lookup's own error must come back word for word, without the "cannot resolve host" prefix
  // that Resolve puts before errors of the wait.
  auto bad = Resolve("other.example", 1522, WaitBound{}, two);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "cannot resolve host \"other.example\"");
  EXPECT_TRUE(WaitForNoLookups());
}

TEST(ResolverTest, ALookupThatDoesNotAnswerEndsWithTheBound) {
  auto release = std::make_shared<base::Notification>();
  // The deadline passes while the lookup waits.
  auto late =
      Resolve("slow.example", 1521,
              WaitBound{std::chrono::steady_clock::now() + std::chrono::milliseconds(20), -1},
              Stalled(release));
  // The bound had a deadline 20 ms ahead and -1 for its wake-up descriptor, so only the deadline
  // could end this wait.
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(late.error().Is(ErrTimedOut())) << late.error().text();
  EXPECT_NE(late.error().text().find("slow.example"), std::string::npos) << late.error().text();

  // The wake-up (a cancelled call) ends the wait, however far the deadline.
  base::UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  ASSERT_TRUE(wake.valid());
  const uint64_t one = 1;
  // Signalled before the call, so the wait finds the descriptor readable from the start.
  ASSERT_EQ(write(wake.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
  auto woken = Resolve("slow.example", 1521, WaitBound{Clock::time_point::max(), wake.get()},
                       Stalled(release));
  ASSERT_FALSE(woken.ok());
  EXPECT_TRUE(woken.error().Is(ErrWoken())) << woken.error().text();

  // The lookups given up on finish later, their answers dropped.
  EXPECT_EQ(LookupsInFlight(), 2);
  // Both abandoned helpers share this one notification, so one call releases the two lookups
  // counted above.
  release->Notify();
  EXPECT_TRUE(WaitForNoLookups());
}

TEST(ResolverTest, LookupsInFlightAreLimited) {
  auto release = std::make_shared<base::Notification>();
  base::UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  ASSERT_TRUE(wake.valid());
  const uint64_t one = 1;
  ASSERT_EQ(write(wake.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
  const WaitBound woken{Clock::time_point::max(), wake.get()};
  // Each call returns early while its helper stays blocked and keeps its slot. After 64 rounds the
  // count is exactly at the limit, provided it was 0 when the test began.
  for (int i = 0; i < kMaxLookupsInFlight; ++i) {
    auto r = Resolve("slow.example", 1521, woken, Stalled(release));
    ASSERT_FALSE(r.ok());
    ASSERT_TRUE(r.error().Is(ErrWoken())) << i << ": " << r.error().text();
  }
  // The wake-up is still readable, so a call that got as far as waiting would fail with ErrWoken;
  // a different error shows that it was refused before that.
  auto refused = Resolve("slow.example", 1521, woken, Stalled(release));
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(refused.error().Is(ErrWoken()));
  EXPECT_NE(refused.error().text().find("already in progress"), std::string::npos)
      << refused.error().text();

  release->Notify();
  ASSERT_TRUE(WaitForNoLookups());
  // The notification has already fired, so this lookup answers without blocking, and its success
  // shows that the slots were given back.
  auto again = Resolve("slow.example", 1521, WaitBound{}, Stalled(release));
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_TRUE(WaitForNoLookups());
}

}  // namespace
}  // namespace ocinet
