#include "oci8/path.h"

#include <gtest/gtest.h>

namespace oci8 {
namespace {

TEST(ChoosePathTest, SettingAndLibraryDecide) {
  const struct {
    const char* setting;
    bool loaded;
    Path want;
  } cases[] = {
      {"", true, Path::kClientLibrary},     {"", false, Path::kNetwork},
      {"auto", true, Path::kClientLibrary}, {"auto", false, Path::kNetwork},
      {"network", true, Path::kNetwork},    {"client-library", false, Path::kClientLibrary},
  };
  for (const auto& c : cases) {
    auto got = ChoosePath(c.setting, c.loaded);
    ASSERT_TRUE(got.ok()) << c.setting;
    EXPECT_EQ(*got, c.want) << c.setting << " " << c.loaded;
  }
}

TEST(ChoosePathTest, AnyOtherSettingIsAnErrorNamingTheVariable) {
  for (const char* bad : {"Network", "thin", "oci"}) {
    auto got = ChoosePath(bad, true);
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_NE(got.error().text().find("ORACLE_DRIVER_PATH"), std::string::npos);
    EXPECT_NE(got.error().text().find(bad), std::string::npos);
  }
}

}  // namespace
}  // namespace oci8
