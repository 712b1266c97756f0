/*
 * Runs FdOutput against real pipes and reads the other end to see which bytes arrived. ReadAll
 * returns at end of file, so each test has to close every descriptor that refers to the write end,
 * or the read would wait for ever.
 */
#include "logging/output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace logging {
namespace {

std::string ReadAll(int fd) {
  std::string got;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  return got;
}

TEST(FdOutputTest, WritesBlocksLargerThanThePipe) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const std::string block(1 << 20, 'x');  // far beyond a pipe's buffer: many partial writes
  std::string got;
  // The reader has to run while Write does: a block of 1048576 bytes fills the pipe, and Write
  // would block with nobody draining it.
  std::thread reader([&] { got = ReadAll(p[0]); });
  {
    FdOutput out(p[1], true);
    EXPECT_TRUE(out.Write(block).ok());
    EXPECT_TRUE(out.Write("end\n").ok());
  }  // closes the write end, so the reader sees the end
  reader.join();
  close(p[0]);
  EXPECT_EQ(got, block + "end\n");
}

TEST(FdOutputTest, ClosedPipeIsAnErrorNotASignal) {
  // The default action of SIGPIPE would end the process before write could return EPIPE.
  signal(SIGPIPE, SIG_IGN);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  FdOutput out(p[1], true);
  base::Status st = out.Write("line\n");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().text().find("Broken pipe"), std::string::npos) << st.error().text();
}

TEST(FdOutputTest, DuplicateIgnoresLaterRedirection) {
  int first[2], second[2];
  ASSERT_EQ(pipe(first), 0);
  ASSERT_EQ(pipe(second), 0);
  auto dup = FdOutput::Duplicate(first[1]);
  ASSERT_TRUE(dup.ok());
  EXPECT_NE((*dup)->Fd(), first[1]);
  EXPECT_TRUE(fcntl((*dup)->Fd(), F_GETFD) & FD_CLOEXEC);
  // Redirect the original descriptor; the duplicate still writes where it did.
  ASSERT_EQ(dup2(second[1], first[1]), first[1]);
  EXPECT_TRUE((*dup)->Write("kept\n").ok());
  dup->reset();
  // Since dup2, this descriptor is another write end of the second pipe, so both closes must come
  // before ReadAll(second[0]) can return.
  close(first[1]);
  close(second[1]);
  EXPECT_EQ(ReadAll(first[0]), "kept\n");
  EXPECT_EQ(ReadAll(second[0]), "");
  close(first[0]);
  close(second[0]);
  EXPECT_FALSE(FdOutput::Duplicate(-1).ok());
}

}  // namespace
}  // namespace logging
