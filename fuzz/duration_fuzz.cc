// Reads arbitrary duration texts and configuration values. A text that parses, written back in
// the logger's duration form, parses to the same duration; the lenient reading of a value
// agrees with the strict parser on duration texts and gives whole seconds for integers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/duration.h"
#include "fuzz/fuzz_check.h"
#include "logging/text_form.h"

namespace {

using std::chrono::nanoseconds;

// True when the lenient reading takes `text` as a count of seconds or days (or as nothing)
// rather than as a duration text.
bool IsCountText(std::string_view text) {
  if (!text.empty() && text.back() == 'd') return true;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.empty()) return true;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void CheckText(std::string_view text) {
  base::Result<nanoseconds> strict = base::ParseDuration(text);
  if (strict.ok()) {
    std::string written;
    logging::AppendDuration(&written, strict->count());
    base::Result<nanoseconds> again = base::ParseDuration(written);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *strict);
  } else {
    FUZZ_CHECK(!strict.error().text().empty());
  }
  base::Result<nanoseconds> lenient = base::ParseDurationSecond(nlohmann::json(std::string(text)));
  if (!IsCountText(text)) {
    FUZZ_CHECK(lenient.ok() == strict.ok());
    if (lenient.ok()) FUZZ_CHECK(*lenient == *strict);
  }
}

void CheckSeconds(int64_t n) {
  base::Result<nanoseconds> d = base::ParseDurationSecond(nlohmann::json(n));
  constexpr int64_t kMaxSeconds = INT64_MAX / 1000000000;
  if (n >= -kMaxSeconds && n <= kMaxSeconds) {
    FUZZ_CHECK(d.ok());
    FUZZ_CHECK(d->count() == n * 1000000000);
    base::Result<nanoseconds> text = base::ParseDurationSecond(nlohmann::json(std::to_string(n)));
    FUZZ_CHECK(text.ok());
    FUZZ_CHECK(*text == *d);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (size >= sizeof(int64_t)) {
    int64_t n;
    std::memcpy(&n, data, sizeof n);
    CheckSeconds(n);
    CheckSeconds(n >> 30);
  }
  return 0;
}
