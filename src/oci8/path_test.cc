/*
 * Checks the choice of path and the log lines that report it, with neither an Oracle library nor a
 * server. The choice is tested through plain tables of inputs. For the log, Selection values are
 * built by hand, written as JSON into a capture, and searched for fragments that must appear in
 * sequence and for others that must not appear.
 */
#include "oci8/path.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/testing/capture.h"

namespace oci8 {
namespace {

// The last two rows set the setting against the library's state: "network" wins though a library
// loaded, and "client-library" wins though none did.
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
  // "Network" differs from a valid value only in its capital, which pins the match as
  // case-sensitive.
  for (const char* bad : {"Network", "thin", "oci"}) {
    auto got = ChoosePath(bad, true);
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_NE(got.error().text().find("ORACLE_DRIVER_PATH"), std::string::npos);
    EXPECT_NE(got.error().text().find(bad), std::string::npos);
  }
}

// The start-up lines an operator reads to learn which path serves and why.
TEST(LogSelectionTest, SaysWhatLoadedAndWhichPathServes) {
  oci::ClientLibrary loaded;
  loaded.path = "/opt/instantclient/libclntsh.so";
  loaded.version = "19.8.0.0.0";
  loaded.charset_warning = "US7ASCII cannot carry every character";
  Selection library;
  library.path = Path::kClientLibrary;
  library.reason = "a client library is loaded";
  // The result holds only a pointer, so loaded must outlive the use of this selection.
  library.library = base::Result<const oci::ClientLibrary*>(&loaded);
  Selection network;
  network.reason = "no client library";
  network.library =
      base::Result<const oci::ClientLibrary*>(base::Error::New("libclntsh.so: not found"));
  // library stays unset, as when nothing was tried, so no line about the client library may
  // appear.
  Selection forced;
  forced.reason = "ORACLE_DRIVER_PATH=network";
  // path is still kNetwork by default; the absent "path": fragment proves that this default is not
  // logged as the choice.
  Selection invalid;
  invalid.error = base::Error::New("ORACLE_DRIVER_PATH: \"thin\" is not a path");
  const struct {
    const Selection* selection;
    std::vector<std::string> want;  // in order
    std::vector<std::string> absent;
  } cases[] = {
      {&library,
       {R"("@message":"oracle client library loaded")",
        R"("path":"/opt/instantclient/libclntsh.so")", R"("version":"19.8.0.0.0")",
        R"("@message":"oracle client character set")", R"("@message":"oracle access path")",
        R"("path":"client library")"},
       {"not available"}},
      {&network,
       {R"("@message":"oracle client library not available")", "libclntsh.so: not found",
        R"("@message":"oracle access path")", R"("path":"network driver")",
        R"("reason":"no client library")"},
       {"library loaded"}},
      {&forced,
       {R"("@message":"oracle access path")", R"("path":"network driver")"},
       {"oracle client library"}},
      {&invalid,
       {R"("@level":"error")", R"("@message":"oracle access path")", "is not a path"},
       {R"("path":)"}},
  };
  for (const auto& c : cases) {
    auto capture = std::make_shared<logging::testing::Capture>();
    auto logger = logging::New(logging::testing::TestOptions(capture, /*json=*/true));
    LogSelection(*c.selection, *logger);
    const std::string all = capture->all();
    size_t at = 0;
    for (const std::string& part : c.want) {
      const size_t found = all.find(part, at);
      ASSERT_NE(found, std::string::npos) << part << " in " << all;
      // Moving past each match enforces the order and lets a key occur twice: the first case finds
      // "path" once for the library file and again for the chosen path.
      at = found + part.size();
    }
    for (const std::string& part : c.absent) EXPECT_EQ(all.find(part), std::string::npos) << all;
  }
}

}  // namespace
}  // namespace oci8
