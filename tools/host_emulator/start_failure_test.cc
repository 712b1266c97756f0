#include "tools/host_emulator/start_failure.h"

#include <gtest/gtest.h>

namespace host_emulator {
namespace {

TEST(LastLinesTest, KeepsTheLastLinesThatSaySomething) {
  struct Case {
    std::string text;
    size_t n;
    std::vector<std::string> want;
  } cases[] = {
      {"", 3, {}},
      {"one\ntwo\n", 3, {"one", "two"}},
      {"one\ntwo\nthree\nfour", 2, {"three", "four"}},  // the last line needs no line feed
      {"one\n\n   \n\t\ntwo\n\n", 2, {"one", "two"}},   // blank lines do not count
      {"one\r\ntwo\r\n", 5, {"one", "two"}},
  };
  for (const Case& c : cases) EXPECT_EQ(LastLines(c.text, c.n), c.want) << c.text;
}

}  // namespace
}  // namespace host_emulator
