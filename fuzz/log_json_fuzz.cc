// The JSON form of log lines on arbitrary messages, keys and values. Escaping a text gives a
// JSON string that reads back to the text (bytes that are not UTF-8 as U+FFFD), with <, > and
// & escaped when asked. A whole line is one JSON object on one line, members in ascending key
// order, holding the message and every pair's value as it reads back; a line with a value JSON
// cannot hold (NaN, an infinity) is not written at all.
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/utf8.h"
#include "fuzz/fuzz_check.h"
#include "logging/json_encode.h"
#include "logging/logger.h"
#include "logging/testing/capture.h"
#include "logging/value.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// `s` with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string Valid(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    size_t n;
    base::AppendRune(&out, base::DecodeRune(s, &n));
    s.remove_prefix(n);
  }
  return out;
}

void CheckString(std::string_view s, bool escape_html) {
  std::string out;
  logging::AppendJSONString(&out, s, escape_html);
  const json back = json::parse(out, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(back.is_string());
  FUZZ_CHECK(back.get<std::string>() == Valid(s));
  if (escape_html) FUZZ_CHECK(out.find_first_of("<>&") == std::string::npos);
  // Line and paragraph separators are escaped, so a line never reads as two to a JavaScript
  // reader.
  FUZZ_CHECK(out.find("\xe2\x80\xa8") == std::string::npos);
  FUZZ_CHECK(out.find("\xe2\x80\xa9") == std::string::npos);
}

// A pair value: what is logged, and what the line must hold for it.
struct Pair {
  std::string key;
  logging::Value value;
  json want;
  bool unencodable = false;   // NaN or an infinity
  bool no_json_form = false;  // a complex number
};

Pair MakePair(FuzzedDataProvider& in, std::vector<std::string>* texts) {
  Pair p;
  p.key = in.ConsumeBool()
              ? in.ConsumeRandomLengthString(16)
              : in.PickValueInArray({"@level", "@message", "@timestamp", "error", "x"});
  // Texts are kept alive in `texts`: values borrow them.
  texts->push_back(in.ConsumeRandomLengthString(48));
  const std::string& text = texts->back();
  switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0:
      p.value = logging::Value(std::string_view(text));
      p.want = Valid(text);
      break;
    case 1: {
      const int64_t v = in.ConsumeIntegral<int64_t>();
      p.value = v;
      p.want = v;
      break;
    }
    case 2: {
      const uint64_t v = in.ConsumeIntegral<uint64_t>();
      p.value = v;
      p.want = v;
      break;
    }
    case 3: {
      const uint64_t bits = in.ConsumeIntegral<uint64_t>();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      p.value = d;
      p.want = d;
      p.unencodable = !std::isfinite(d);
      break;
    }
    case 4:
      p.value = in.ConsumeBool();
      p.want = p.value.bool_value();
      break;
    case 5:
      p.value = nullptr;
      p.want = nullptr;
      break;
    case 6:
      p.value = base::Error::New(text);
      p.want = Valid(text);
      break;
    case 7: {
      const int64_t v = in.ConsumeIntegral<int64_t>();
      p.value = logging::Hex(v);
      p.want = v;
      break;
    }
    case 8:
      p.value = logging::Quote(std::string_view(text));
      p.want = Valid(text);
      break;
    default:
      p.value = std::complex<double>(1, 2);
      p.no_json_form = true;
      break;
  }
  return p;
}

void CheckLine(FuzzedDataProvider& in) {
  const std::string message = in.ConsumeRandomLengthString(64);
  std::vector<std::string> texts;
  texts.reserve(8);
  std::vector<Pair> pairs;
  for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; n--) pairs.push_back(MakePair(in, &texts));
  std::vector<logging::Value> args;
  std::map<std::string, const Pair*> last;  // a later pair replaces an earlier one's value
  for (const Pair& p : pairs) {
    args.push_back(logging::Value(std::string_view(p.key)));
    args.push_back(p.value);
    last[p.key] = &p;
  }
  bool unencodable = false, no_json_form = false;
  for (const auto& [key, p] : last) {
    unencodable = unencodable || p->unencodable;
    no_json_form = no_json_form || p->no_json_form;
  }

  auto capture = std::make_shared<logging::testing::Capture>();
  std::shared_ptr<logging::Logger> logger =
      logging::New(logging::testing::TestOptions(capture, true));
  logger->LogAt(logging::kLevelInfo, message, args, logging::Caller{});
  const std::vector<std::string> writes = capture->writes();
  if (unencodable && !no_json_form) {
    FUZZ_CHECK(writes.empty());
    return;
  }
  if (unencodable && writes.empty()) return;
  FUZZ_CHECK(writes.size() == 1);
  const std::string& line = writes[0];
  FUZZ_CHECK_SHOWING(!line.empty() && line.back() == '\n', line);
  FUZZ_CHECK_SHOWING(line.find('\n') == line.size() - 1, line);
  const ordered_json object = ordered_json::parse(line, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK_SHOWING(object.is_object(), line);
  if (no_json_form) {
    FUZZ_CHECK_SHOWING(
        object.value("@warn", "") == "logging contained values that don't serialize to json", line);
    return;
  }

  // What each member must hold: the base members, then the pairs in order, a later one
  // replacing an earlier one with the same key. Keys that read alike once their bytes that are
  // not UTF-8 are replaced are left out: which of them the line shows is not fixed.
  std::map<std::string, json> want{{"@message", Valid(message)}, {"@level", "info"}};
  std::map<std::string, int> raw_keys_per_key;
  std::map<std::string, std::string> raw_of;
  for (const Pair& p : pairs) {
    const std::string key = Valid(p.key);
    if (raw_of.count(key) != 0 && raw_of[key] != p.key) raw_keys_per_key[key]++;
    raw_of[key] = p.key;
    want[key] = p.want;
  }
  for (const auto& [key, value] : want) {
    if (raw_keys_per_key.count(key) != 0) continue;
    FUZZ_CHECK_SHOWING(object.contains(key), line);
    const json got = json::parse(object[key].dump());
    FUZZ_CHECK_SHOWING(got == value, line);
  }
  // Members in ascending byte order of their keys (judged on keys that are all UTF-8, since
  // replacing bytes can reorder keys).
  for (const Pair& p : pairs) {
    if (!base::ValidUTF8(p.key)) return;
  }
  std::string previous;
  bool first = true;
  for (const auto& [key, value] : object.items()) {
    FUZZ_CHECK_SHOWING(first || previous < key, line);
    previous = key;
    first = false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  CheckString(whole, false);
  CheckString(whole, true);
  FuzzedDataProvider in(data, size);
  CheckLine(in);
  return 0;
}
