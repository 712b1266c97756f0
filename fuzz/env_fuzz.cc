// The launch environment's readers on arbitrary values. The input's first line is the host's
// protocol version offer, the second the multiplexing switch, the third a socket group. The
// plugin serves 6 exactly when some item of the offer is a decimal 6, else 5; the boolean and
// decimal readers accept exactly their forms.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/quote.h"
#include "base/strconv.h"
#include "fuzz/fuzz_check.h"
#include "plugin/negotiation.h"
#include "plugin/serve_config.h"
#include "rpc/plugin_set.h"

namespace {

// Line `n` of `in`, cut at a NUL (an environment value ends there).
std::string Line(std::string_view in, int n) {
  for (; n > 0; n--) {
    const size_t nl = in.find('\n');
    if (nl == std::string_view::npos) return "";
    in.remove_prefix(nl + 1);
  }
  in = in.substr(0, in.find('\n'));
  return std::string(in.substr(0, in.find('\0')));
}

std::vector<std::string_view> Items(std::string_view offer) {
  std::vector<std::string_view> items;
  for (;;) {
    const size_t comma = offer.find(',');
    items.push_back(offer.substr(0, comma));
    if (comma == std::string_view::npos) return items;
    offer.remove_prefix(comma + 1);
  }
}

// The value of a decimal text (an optional sign, then digits) when it fits in 64 bits.
bool DecimalValue(std::string_view text, bool* fits, __int128* value) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  __int128 v = 0;
  *fits = true;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    if (v <= (__int128{1} << 64)) v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  *fits = v >= INT64_MIN && v <= INT64_MAX;
  *value = v;
  return true;
}

void CheckDecimal(std::string_view text) {
  const std::optional<int64_t> parsed = base::ParseDecimal(text);
  bool fits = false;
  __int128 value = 0;
  if (!DecimalValue(text, &fits, &value) || !fits) {
    FUZZ_CHECK(!parsed.has_value());
    return;
  }
  FUZZ_CHECK(parsed.has_value());
  FUZZ_CHECK(*parsed == value);
}

void CheckBool(const std::string& text) {
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  std::optional<bool> want;
  for (const char* t : kTrue) {
    if (text == t) want = true;
  }
  for (const char* f : kFalse) {
    if (text == f) want = false;
  }
  FUZZ_CHECK(base::ParseBool(text) == want);
  base::Result<bool> with_error = base::ParseBoolOrError(text);
  FUZZ_CHECK(with_error.ok() == want.has_value());
  if (!with_error.ok()) {
    FUZZ_CHECK(with_error.error().text() ==
               "ParseBool: parsing " + base::Quote(text) + ": invalid syntax");
  }
}

void CheckProtocolVersion(const std::string& offer) {
  // Which protocol name a set gets is not the offer's business: plain entries do.
  plugin::ServeConfig config;
  for (int v : {5, 6}) config.versioned_plugins[v]["database"] = std::make_shared<rpc::Plugin>();
  ::setenv("PLUGIN_PROTOCOL_VERSIONS", offer.c_str(), 1);
  // Items that are no number are reported on standard error; keep the run's output readable.
  const int saved = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDERR_FILENO);
  plugin::NegotiatedProtocol negotiated = plugin::ProtocolVersion(config);
  ::dup2(saved, STDERR_FILENO);
  ::close(null);
  ::close(saved);
  bool six = false;
  if (!offer.empty()) {
    for (std::string_view item : Items(offer)) {
      bool fits = false;
      __int128 value = 0;
      if (DecimalValue(item, &fits, &value) && fits && value == 6) six = true;
    }
  }
  FUZZ_CHECK(negotiated.version == (six ? 6 : 5));
  FUZZ_CHECK(negotiated.plugins.count("database") == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string offer = Line(in, 0);
  CheckProtocolVersion(offer);
  for (std::string_view item : Items(offer)) CheckDecimal(item);
  CheckBool(Line(in, 1));
  CheckDecimal(Line(in, 2));
  return 0;
}
