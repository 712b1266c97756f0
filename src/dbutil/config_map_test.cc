/*
 * Checks GetString's results for present, empty and absent keys, and the exact message of each
 * failure it can return.
 */
#include "dbutil/config_map.h"

#include <gtest/gtest.h>

namespace dbutil {
namespace {

using nlohmann::json;

TEST(GetStringTest, Values) {
  const json config = {{"s", "text"}, {"empty", ""}};
  EXPECT_EQ(*GetString(config, "s"), "text");
  EXPECT_EQ(*GetString(config, "empty"), "");
  EXPECT_EQ(*GetString(config, "absent"), "");
}

TEST(GetStringTest, Failures) {
  struct Case {
    json map;
    std::string key;
    std::string want;
  };
  // The first two rows fail before any lookup. The others hold one value under "k", so the type
  // name at the end of the message is what differs; the literal 7 is a signed int, hence int64 and
  // not uint64.
  const Case cases[] = {
      {json(nullptr), "k", "missing map"},
      {json::object(), "", "missing key"},
      {{{"k", true}}, "k", "invalid value at k: is a bool"},
      {{{"k", 7}}, "k", "invalid value at k: is a int64"},
      {{{"k", 7.5}}, "k", "invalid value at k: is a float64"},
      {{{"k", json::array()}}, "k", "invalid value at k: is a []interface {}"},
      {{{"k", json::object()}}, "k", "invalid value at k: is a map[string]interface {}"},
      {{{"k", nullptr}}, "k", "invalid value at k: is a <nil>"},
  };
  for (const Case& c : cases) {
    auto got = GetString(c.map, c.key);
    ASSERT_FALSE(got.ok()) << c.map.dump();
    EXPECT_EQ(got.error().text(), c.want);
  }
}

}  // namespace
}  // namespace dbutil
