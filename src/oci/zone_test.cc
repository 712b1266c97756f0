#include "oci/zone.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

namespace oci {
namespace {

TEST(ZoneNameTest, OnlyRelativeNamesOfZoneCharacters) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"UTC", true},
      {"Europe/Paris", true},
      {"America/Port-au-Prince", true},
      {"Etc/GMT+5", true},
      {"America/Argentina/Buenos_Aires", true},
      {"", false},
      {"/etc/passwd", false},
      {"../x", false},
      {"a/../b", false},
      {"a//b", false},
      {"a/", false},
      {".", false},
      {"a b", false},
      {"a\\b", false},
      {"a\nb", false},
      {"%2e%2e", false},
      {std::string(256, 'a'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidZoneName(c.name), c.valid) << c.name;
  }
}

int64_t Unix(int y, unsigned m, unsigned d, int h) {
  using namespace std::chrono;
  return duration_cast<seconds>(
             sys_days{year_month_day{year(y), month(m), day(d)}}.time_since_epoch())
             .count() +
         h * 3600;
}

TEST(ZoneTest, DatabaseZonesGiveTheirOffsets) {
  auto paris = Zone::Load("Europe/Paris");
  ASSERT_TRUE(paris.ok()) << paris.error().text();
  EXPECT_EQ((*paris)->OffsetAt(Unix(2024, 1, 15, 12)), 3600);
  EXPECT_EQ((*paris)->OffsetAt(Unix(2024, 7, 15, 12)), 7200);
  // Far past the explicit transitions, the zone's own rule still applies.
  EXPECT_EQ((*paris)->OffsetAt(Unix(2100, 7, 15, 12)), 7200);
  EXPECT_EQ((*paris)->OffsetAt(Unix(2100, 12, 15, 12)), 3600);
  EXPECT_EQ((*paris)->OffsetForLocal(Unix(2024, 7, 15, 14)), 7200);
  auto utc = Zone::Load("UTC");
  ASSERT_TRUE(utc.ok());
  EXPECT_EQ((*utc)->OffsetAt(Unix(2024, 7, 15, 12)), 0);
  EXPECT_TRUE(Zone::Load("Local").ok());
}

TEST(ZoneTest, RulesAfterTheLastTransition) {
  // Southern hemisphere rule: daylight time from October to April.
  Zone sydney("X", 36000, {}, {}, "AEST-10AEDT,M10.1.0,M4.1.0/3");
  EXPECT_EQ(sydney.OffsetAt(Unix(2030, 1, 10, 0)), 39600);
  EXPECT_EQ(sydney.OffsetAt(Unix(2030, 6, 10, 0)), 36000);
  Zone fixed("Y", 0, {}, {}, "<+0530>-5:30");
  EXPECT_EQ(fixed.OffsetAt(Unix(2030, 6, 10, 0)), 19800);
}

TEST(ZoneTest, LinksLeadingOutOfTheDatabaseAreNotFollowed) {
  char tmpl[] = "/tmp/zones-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string outside = dir + "/Outside";
  const std::string secret = dir + "-secret";
  // A real zone file inside the database, and a link from the database to a file beside it.
  ASSERT_EQ(symlink("/usr/share/zoneinfo/Europe/Paris", (dir + "/Paris").c_str()), 0);
  ASSERT_EQ(symlink(secret.c_str(), outside.c_str()), 0);
  FILE* f = std::fopen(secret.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("TZif2 not a zone", f);
  std::fclose(f);
  EXPECT_EQ(Zone::LoadFromDirectory(dir, "Outside").error().text(), "unknown time zone Outside");
  // A link out of the folder is refused even when it names a good zone file.
  EXPECT_EQ(Zone::LoadFromDirectory(dir, "Paris").error().text(), "unknown time zone Paris");
  EXPECT_EQ(Zone::LoadFromDirectory(dir, "../zones").error().text(), "time: invalid location name");
  EXPECT_TRUE(Zone::LoadFromDirectory("/usr/share/zoneinfo", "Europe/Paris").ok());
  unlink(outside.c_str());
  unlink((dir + "/Paris").c_str());
  unlink(secret.c_str());
  rmdir(dir.c_str());
}

// Every cut and every damaged byte of a real zone file is either read or refused; none crashes.
TEST(ZoneTest, DamagedZoneFilesNeverCrash) {
  FILE* f = std::fopen("/usr/share/zoneinfo/Europe/Paris", "rb");
  ASSERT_NE(f, nullptr);
  std::string data(1 << 16, '\0');
  data.resize(std::fread(data.data(), 1, data.size(), f));
  std::fclose(f);
  ASSERT_TRUE(ParseTZif("Europe/Paris", data).ok());
  for (size_t n = 0; n < data.size(); ++n) {
    auto z = ParseTZif("cut", std::string_view(data).substr(0, n));
    if (z.ok()) (void)(*z)->OffsetAt(0);
  }
  for (size_t i = 0; i < data.size(); ++i) {
    for (unsigned char bits : {0x01, 0x80, 0xFF}) {
      std::string bad = data;
      bad[i] = static_cast<char>(bad[i] ^ bits);
      auto z = ParseTZif("bad", bad);
      if (z.ok()) {
        (void)(*z)->OffsetAt(4102444800);  // 2100, past the explicit transitions
        (void)(*z)->OffsetForLocal(0);
      }
    }
  }
}

TEST(ZoneTest, MalformedFilesAreRejected) {
  EXPECT_FALSE(ParseTZif("x", "").ok());
  EXPECT_FALSE(ParseTZif("x", "TZif2").ok());
  std::string header = "TZif" + std::string(40, '\0');
  header[43] = 1;  // one time type but no data behind the header
  EXPECT_FALSE(ParseTZif("x", header).ok());
}

}  // namespace
}  // namespace oci
