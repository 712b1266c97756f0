/*
 * Turns a zone name into a table of UTC offsets and answers which offset applies at an instant or
 * at a wall-clock time. Load picks a directory, ReadZoneFile fetches the bytes from below it, and
 * ParseTZif checks them and builds the Zone, whose constructor hands the footer text to
 * RuleParser. Queries run on the finished object: OffsetAt searches the transitions and turns to
 * RuleOffset from the last one on, while OffsetForLocal works backwards by testing candidate
 * offsets with OffsetAt.
 */
#include "oci/zone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <optional>

#include "base/format.h"

namespace oci {

// A POSIX TZ rule ("CET-1CEST,M3.5.0,M10.5.0/3"): a standard offset and optionally a daylight
// offset with the yearly dates on which each begins.
struct Zone::Rule {
  struct Date {
    char kind = 'M';  // 'J': day 1..365 without Feb 29; 'D': day 0..365; 'M': month.week.day
    // J and D use n alone; M uses m, w and d, where w = 5 means the last such weekday of the month
    // and d = 0 is Sunday.
    int n = 0, m = 0, w = 0, d = 0;
    int32_t time = 7200;  // seconds after local midnight
  };
  // Offsets are held as seconds east of UTC, the reverse of the sign in the text: CET-1 gives
  // 3600.
  int32_t std_off = 0;
  bool has_dst = false;
  int32_t dst_off = 0;
  // start is a time on the standard clock and end one on the daylight clock, so RuleOffset
  // converts each to UTC with a different offset.
  Date start, end;
};

namespace {

constexpr int64_t kDay = 86400;
// Bounds what ReadZoneFile allocates for one file.
constexpr size_t kMaxZoneFile = 1 << 20;
// Where the zone database lives on the systems we run on, in the order they are tried.
constexpr const char* kZoneDirs[] = {"/usr/share/zoneinfo", "/usr/share/lib/zoneinfo",
                                     "/usr/lib/locale/TZ"};

base::Error Malformed() { return base::Error::New("malformed time zone information"); }

// Days from 1970-01-01, negative before it. Counting years from March puts the leap day last, so
// one formula covers the month lengths. For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe
// 135080, and 4 * 146097 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Undoes DaysFromCivil as far as the year. The first division must round down: second -1 belongs
// to day -1, in 1969, where plain division would give day 0 and 1970.
int64_t YearOf(int64_t unix_seconds) {
  int64_t z = (unix_seconds >= 0 ? unix_seconds : unix_seconds - (kDay - 1)) / kDay + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned m = mp + (mp < 10 ? 3 : -9);
  return static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Seconds from the start of `year` (local) to the rule date's day, plus its time.
int64_t DateSeconds(const Zone::Rule::Date& date, int64_t year) {
  int64_t day = 0;
  if (date.kind == 'J') {
    day = date.n - 1;
    // n does not count Feb 29, so from March 1 (n = 60) on a leap year is one day further: J60
    // gives day 60 there and 59 otherwise.
    if (IsLeap(year) && date.n >= 60) ++day;
  } else if (date.kind == 'D') {
    day = date.n;
  } else {
    static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int64_t first = DaysFromCivil(year, date.m, 1);
    // first % 7 is negative for dates before 1970; adding 11 (4 + 7) keeps the sum positive, so
    // the result stays in 0..6.
    const int64_t weekday_first = ((first % 7) + 11) % 7;  // 1970-01-01 was a Thursday (4)
    // The first wanted weekday plus w - 1 weeks. For M10.5.0 in 2024, October 1 is a Tuesday (2),
    // so (0 - 2 + 7) % 7 + 1 + 28 = 34; that exceeds 31 days, and the loop below steps back to the
    // 27th, the last Sunday.
    int64_t mday = (date.d - weekday_first + 7) % 7 + 1 + 7 * (date.w - 1);
    int dim = kMonthDays[date.m - 1] + (date.m == 2 && IsLeap(year) ? 1 : 0);
    while (mday > dim) mday -= 7;
    day = first - DaysFromCivil(year, 1, 1) + mday - 1;
  }
  return day * kDay + date.time;
}

// Reads a POSIX TZ rule; nullopt when it cannot be read.
class RuleParser {
 public:
  explicit RuleParser(std::string_view s) : s_(s) {}

  // Reads left to right. The helpers may already have advanced i_ when they fail, so a failure has
  // to end the whole parse. Text left over after the second date is refused too.
  std::optional<Zone::Rule> Parse() {
    Zone::Rule r;
    if (!Name()) return std::nullopt;
    auto off = Offset();
    if (!off) return std::nullopt;
    r.std_off = -*off;
    if (Done()) return r;
    if (!Name()) return std::nullopt;
    r.has_dst = true;
    // Daylight time is one hour ahead of standard time unless the text gives its own offset.
    r.dst_off = r.std_off + 3600;
    if (!Done() && Peek() != ',') {
      auto d = Offset();
      if (!d) return std::nullopt;
      r.dst_off = -*d;
    }
    if (Done()) {  // no dates given: the US rules of old POSIX
      r.start = {'M', 0, 3, 2, 0, 7200};
      r.end = {'M', 0, 11, 1, 0, 7200};
      return r;
    }
    if (!Eat(',') || !DateRule(&r.start) || !Eat(',') || !DateRule(&r.end) || !Done()) {
      return std::nullopt;
    }
    return r;
  }

 private:
  bool Done() const { return i_ >= s_.size(); }
  char Peek() const { return Done() ? '\0' : s_[i_]; }
  bool Eat(char c) {
    if (Peek() != c) return false;
    ++i_;
    return true;
  }
  // Steps over an abbreviation without keeping it. The quoted form can hold digits and signs, as
  // in <+0530>; the plain form needs at least three letters.
  bool Name() {
    if (Eat('<')) {
      const size_t end = s_.find('>', i_);
      if (end == std::string_view::npos) return false;
      i_ = end + 1;
      return true;
    }
    const size_t start = i_;
    while (!Done() && std::isalpha(static_cast<unsigned char>(Peek()))) ++i_;
    return i_ - start >= 3;
  }
  std::optional<int> Number(int max) {
    const size_t start = i_;
    int n = 0;
    while (!Done() && std::isdigit(static_cast<unsigned char>(Peek())) && i_ - start < 3) {
      n = n * 10 + (Peek() - '0');
      ++i_;
    }
    if (i_ == start || n > max) return std::nullopt;
    return n;
  }
  // [+-]hh[:mm[:ss]] in seconds, sign as written.
  std::optional<int32_t> Offset() {
    int sign = 1;
    if (Eat('-'))
      sign = -1;
    else
      (void)Eat('+');
    // Hours reach 167 rather than 24 because DateRule reads the time after a slash with this
    // method too. The largest result, 604799, fits in int32_t.
    auto h = Number(167);
    if (!h) return std::nullopt;
    int32_t secs = *h * 3600;
    if (Eat(':')) {
      auto m = Number(59);
      if (!m) return std::nullopt;
      secs += *m * 60;
      if (Eat(':')) {
        auto sec = Number(59);
        if (!sec) return std::nullopt;
        secs += *sec;
      }
    }
    // The sign covers the whole value: -5:30 gives -19800, not minus five hours plus thirty
    // minutes.
    return sign * secs;
  }
  bool DateRule(Zone::Rule::Date* d) {
    if (Eat('J')) {
      auto n = Number(365);
      if (!n || *n < 1) return false;
      *d = {'J', *n, 0, 0, 0, 7200};
    } else if (Eat('M')) {
      auto m = Number(12);
      if (!m || *m < 1 || !Eat('.')) return false;
      auto w = Number(5);
      if (!w || *w < 1 || !Eat('.')) return false;
      auto day = Number(6);
      if (!day) return false;
      *d = {'M', 0, *m, *w, *day, 7200};
    } else {
      auto n = Number(365);
      if (!n) return false;
      *d = {'D', *n, 0, 0, 0, 7200};
    }
    // The time may be negative or longer than a day: /-1 puts the change at 23:00 on the day
    // before the date.
    if (Eat('/')) {
      auto t = Offset();
      if (!t) return false;
      d->time = *t;
    }
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

int32_t RuleOffset(const Zone::Rule& r, int64_t t) {
  if (!r.has_dst) return r.std_off;
  // The year is that of local standard time: 2023-12-31 23:30 UTC already counts as 2024 under
  // CET-1.
  const int64_t year = YearOf(t + r.std_off);
  const int64_t year_start = DaysFromCivil(year, 1, 1) * kDay;
  // For CET-1CEST,M3.5.0,M10.5.0/3 in 2024 the start is March 31 02:00 less one hour and the end
  // October 27 03:00 less two, both 01:00 UTC.
  const int64_t start = year_start + DateSeconds(r.start, year) - r.std_off;
  const int64_t end = year_start + DateSeconds(r.end, year) - r.dst_off;
  // In the southern hemisphere the start falls later in the year than the end, so daylight time is
  // everything outside the span from end to start.
  const bool dst = start < end ? (t >= start && t < end) : !(t >= end && t < start);
  return dst ? r.dst_off : r.std_off;
}

uint32_t Be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// The cast reads the bits as two's complement, so times before 1970 come out negative.
int64_t Be64(const unsigned char* p) {
  return static_cast<int64_t>((uint64_t{Be32(p)} << 32) | Be32(p + 4));
}

// A TZ variable that is set decides alone: if it is empty, refused or not found, the result is UTC
// and /etc/localtime is not looked at.
std::shared_ptr<const Zone> LocalZone() {
  const char* tz = std::getenv("TZ");
  if (tz != nullptr) {
    std::string_view name(tz);
    if (!name.empty() && name[0] == ':') name.remove_prefix(1);
    if (name.empty() || name == "UTC") return Zone::UTC();
    // Load sends "Local" back to this function, so passing it on would recurse without end.
    if (IsValidZoneName(name) && name != "Local") {
      auto z = Zone::Load(name);
      if (z.ok()) return *z;
    }
    return Zone::UTC();
  }
  char target[PATH_MAX];
  // readlink writes no terminator, so the length comes from n. The zone name is whatever follows a
  // known directory in the target: ../usr/share/zoneinfo/Europe/Paris gives Europe/Paris. If the
  // path is not a link, n is -1 and UTC is returned.
  const ssize_t n = ::readlink("/etc/localtime", target, sizeof target - 1);
  if (n > 0) {
    std::string_view link(target, static_cast<size_t>(n));
    for (const char* dir : kZoneDirs) {
      const std::string d = std::string(dir) + "/";
      const size_t at = link.find(d);
      if (at != std::string_view::npos) {
        auto z = Zone::Load(link.substr(at + d.size()));
        if (z.ok()) return *z;
      }
    }
  }
  return Zone::UTC();
}

// Reads the zone file `name` below `dir`, refusing anything that resolves outside `dir`.
base::Result<std::string> ReadZoneFile(const std::string& dir, std::string_view name) {
  char real_dir[PATH_MAX];
  char real_file[PATH_MAX];
  const std::string path = dir + "/" + std::string(name);
  // Both paths are resolved, since the directory may itself be reached through a link and a
  // comparison with its unresolved form would then refuse good files.
  if (::realpath(dir.c_str(), real_dir) == nullptr ||
      ::realpath(path.c_str(), real_file) == nullptr) {
    return base::Error::New("not found");
  }
  // The closing slash keeps a sibling such as zoneinfo-old from passing as part of zoneinfo.
  const std::string root = std::string(real_dir) + "/";
  if (std::string_view(real_file).substr(0, root.size()) != root) {
    return base::Error::New("outside the zone database");
  }
  // real_file has no links left in it, so O_NOFOLLOW fails only if its last component became a
  // link after realpath.
  const int fd = ::open(real_file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return base::Error::New("not found");
  struct stat st;
  std::string data;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<size_t>(st.st_size) <= kMaxZoneFile) {
    data.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
      const ssize_t r = ::read(fd, data.data() + got, data.size() - got);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    // Drops the zero bytes that were never filled when the file ended early or a read failed;
    // ParseTZif judges what remains.
    data.resize(got);
  } else {
    ::close(fd);
    return base::Error::New("not a zone file");
  }
  ::close(fd);
  return data;
}

}  // namespace

bool IsValidZoneName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '/') return false;
  size_t start = 0;
  // With <= the loop also visits the empty part after a trailing slash: for "a/" start becomes 2,
  // equal to the size, and the name is refused.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
                      c == '+' || c == '.';
      if (!ok) return false;
    }
    start = end + 1;
  }
  return true;
}

// Callers must pass strictly ascending transitions and an offset for each one; neither is checked
// here, and OffsetAt relies on both.
Zone::Zone(std::string name, int32_t initial, std::vector<int64_t> transitions,
           std::vector<int32_t> offsets, std::string footer)
    : name_(std::move(name)),
      initial_(initial),
      transitions_(std::move(transitions)),
      offsets_(std::move(offsets)) {
  // A footer that cannot be parsed is no error: rule_ stays null and the last transition's offset
  // holds from then on.
  if (!footer.empty()) {
    if (auto r = RuleParser(footer).Parse()) rule_ = std::make_shared<const Rule>(*r);
  }
}

// The object is never destroyed, so the reference stays usable while the process shuts down.
std::shared_ptr<const Zone> Zone::UTC() {
  static const std::shared_ptr<const Zone>* const kUtc = new std::shared_ptr<const Zone>(
      std::make_shared<const Zone>("UTC", 0, std::vector<int64_t>{}, std::vector<int32_t>{}, ""));
  return *kUtc;
}

base::Result<std::shared_ptr<const Zone>> Zone::Load(std::string_view name) {
  if (name.empty() || name == "UTC") return UTC();
  if (name == "Local") return LocalZone();
  if (!IsValidZoneName(name)) return base::Error::New("time: invalid location name");
  for (const char* dir : kZoneDirs) {
    auto zone = LoadFromDirectory(dir, name);
    if (zone.ok()) return zone;
  }
  return base::Errorf("unknown time zone %s", name);
}

base::Result<std::shared_ptr<const Zone>> Zone::LoadFromDirectory(const std::string& dir,
                                                                  std::string_view name) {
  if (!IsValidZoneName(name)) return base::Error::New("time: invalid location name");
  auto data = ReadZoneFile(dir, name);
  if (data.ok()) {
    auto zone = ParseTZif(std::string(name), *data);
    if (zone.ok()) return zone;
  }
  // The reason for the failure, be it a missing, misplaced or malformed file, is folded into this
  // one message.
  return base::Errorf("unknown time zone %s", name);
}

// Without transitions the rule, if there is one, covers all times; otherwise times before the
// first transition get initial_.
int32_t Zone::OffsetAt(int64_t t) const {
  if (transitions_.empty() || t < transitions_.front()) {
    if (transitions_.empty() && rule_) return RuleOffset(*rule_, t);
    return initial_;
  }
  if (t >= transitions_.back() && rule_) return RuleOffset(*rule_, t);
  // upper_bound finds the first transition after t, so the entry before it is the period t lies
  // in. With transitions 100 and 200, both t = 100 and t = 150 yield offsets_[0]. The early return
  // above guarantees that such an entry exists.
  const auto it = std::upper_bound(transitions_.begin(), transitions_.end(), t);
  return offsets_[static_cast<size_t>(it - transitions_.begin()) - 1];
}

// An offset fits when the instant it yields really has that offset. Paris, 2024-10-27 02:30: 7200
// (00:30 UTC) and 3600 (01:30 UTC) both fit, and the earlier instant wins. On 2024-03-31 at 02:30
// neither fits, so the offset of the day before, 3600, remains.
int32_t Zone::OffsetForLocal(int64_t local) const {
  std::optional<int64_t> best;
  int32_t best_off = OffsetAt(local - kDay);
  // Probing a day to either side brings in the offsets on both sides of a nearby change.
  for (int64_t probe : {local - kDay, local, local + kDay}) {
    const int32_t off = OffsetAt(probe);
    if (OffsetAt(local - off) == off && (!best || local - off < *best)) {
      best = local - off;
      best_off = off;
    }
  }
  return best_off;
}

// The header is 44 bytes with six big-endian counts from byte 20. Version 1 files are read in the
// first pass; later versions skip that block and read the second, which has 8-byte times.
base::Result<std::shared_ptr<const Zone>> ParseTZif(std::string name, std::string_view data) {
  auto bytes = [&](size_t at) { return reinterpret_cast<const unsigned char*>(data.data() + at); };
  constexpr size_t kHeader = 44;
  if (data.size() < kHeader || data.substr(0, 4) != "TZif") return Malformed();
  size_t at = 0;
  bool v2 = data[4] >= '2';
  for (int pass = 0; pass < 2; ++pass) {
    if (data.size() < at + kHeader || data.substr(at, 4) != "TZif") return Malformed();
    const unsigned char* h = bytes(at + 20);
    const uint64_t isutcnt = Be32(h), isstdcnt = Be32(h + 4), leapcnt = Be32(h + 8),
                   timecnt = Be32(h + 12), typecnt = Be32(h + 16), charcnt = Be32(h + 20);
    const size_t tsize = pass == 0 ? 4 : 8;
    const uint64_t body = timecnt * tsize + timecnt + typecnt * 6 + charcnt +
                          leapcnt * (tsize + 4) + isstdcnt + isutcnt;
    at += kHeader;
    // This check comes before the vectors are sized, so counts larger than the data can neither
    // cause a huge allocation nor reads past the end. The 64-bit sum cannot overflow with 32-bit
    // counts.
    if (typecnt == 0 || body > data.size() - at) return Malformed();
    if (pass == 0 && v2) {  // the 64-bit data follows the 32-bit data
      at += body;
      continue;
    }
    std::vector<int64_t> times(timecnt);
    std::vector<int32_t> offsets(timecnt);
    const size_t idx_at = at + timecnt * tsize;
    const size_t types_at = idx_at + timecnt;
    std::vector<int32_t> type_off(typecnt);
    for (size_t i = 0; i < typecnt; ++i) {
      // Each type record takes 6 bytes, of which only the leading offset is used.
      type_off[i] = static_cast<int32_t>(Be32(bytes(types_at + i * 6)));
    }
    for (size_t i = 0; i < timecnt; ++i) {
      times[i] =
          tsize == 4 ? static_cast<int32_t>(Be32(bytes(at + i * 4))) : Be64(bytes(at + i * 8));
      const unsigned char idx = *bytes(idx_at + i);
      // The index must lie within type_off, and the binary search in OffsetAt needs ascending
      // times.
      if (idx >= typecnt || (i > 0 && times[i] <= times[i - 1])) return Malformed();
      offsets[i] = type_off[idx];
    }
    std::string footer;
    // The footer stands between two newlines behind the 64-bit block. If either newline is absent
    // the zone is still accepted, just without a rule.
    if (pass == 1) {
      const size_t foot = at + body;
      if (foot < data.size() && data[foot] == '\n') {
        const size_t nl = data.find('\n', foot + 1);
        if (nl != std::string_view::npos)
          footer = std::string(data.substr(foot + 1, nl - foot - 1));
      }
    }
    // The first type serves as the offset before the first transition.
    return std::make_shared<const Zone>(std::move(name), type_off[0], std::move(times),
                                        std::move(offsets), std::move(footer));
  }
  return Malformed();
}

}  // namespace oci
