/*
 * Checks the receive buffer through two helpers: Put reserves, fills and commits as a receiver
 * would, and Take drains through Front and Skip. The cases cover order across chunks, skipped
 * prefixes, shrinking and memory reuse.
 */
#include "yamux/recv_buffer.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace yamux {
namespace {

void Put(RecvBuffer& b, const std::string& s, size_t skip = 0) {
  char* dst = b.Reserve(s.size());
  std::memcpy(dst, s.data(), s.size());
  b.Commit(s.size(), skip);
}

// Up to `n` unread bytes, oldest first, the way a stream's reader takes them.
std::string Take(RecvBuffer& b, size_t n) {
  std::string out;
  while (out.size() < n && b.size() > 0) {
    std::string_view front = b.Front();
    // Front may show more than is wanted, so it is cut to what `out` still lacks.
    front = front.substr(0, n - out.size());
    out.append(front);
    b.Skip(front.size());
  }
  return out;
}

TEST(RecvBufferTest, KeepsOrderAcrossChunks) {
  RecvBuffer b;
  Put(b, "hello ");
  Put(b, std::string(5000, 'x'));  // does not fit the first chunk
  Put(b, "end");
  EXPECT_EQ(5009u, b.size());
  // Six bytes come from the first chunk and one from the second.
  EXPECT_EQ("hello x", Take(b, 7));
  EXPECT_EQ(std::string(4999, 'x') + "end", Take(b, 10000));
  EXPECT_EQ(0u, b.size());
}

TEST(RecvBufferTest, SkipsBytesAlreadyDelivered) {
  RecvBuffer b;
  // Commit moves the start to 4, leaving 6 - 4 = 2 bytes.
  Put(b, "abcdef", 4);
  EXPECT_EQ(2u, b.size());
  EXPECT_EQ("ef", Take(b, 10));
}

TEST(RecvBufferTest, ShrinkReleasesOnlyWhenEmpty) {
  RecvBuffer b;
  Put(b, std::string(10000, 'a'));
  b.Shrink();
  EXPECT_GE(b.CapacityForTesting(), 10000u);
  Take(b, 10000);
  b.Shrink();
  EXPECT_EQ(0u, b.CapacityForTesting());
  Put(b, "again");
  EXPECT_EQ("again", Take(b, 5));
}

TEST(RecvBufferTest, ReusesReadChunks) {
  RecvBuffer b;
  for (int i = 0; i < 100; i++) {
    Put(b, std::string(3000, static_cast<char>('a' + i % 26)));
    EXPECT_EQ(std::string(3000, static_cast<char>('a' + i % 26)), Take(b, 3000));
  }
  // Each round empties the 4096-byte chunk, and the next Reserve rewinds it.
  EXPECT_LE(b.CapacityForTesting(), 8192u);
}

}  // namespace
}  // namespace yamux
