// Builds configuration maps of every value kind from the input (a JSON object as it stands, or
// else a map made from the bytes: keys among the producer's own in any letter case, or
// arbitrary bytes; texts of arbitrary bytes, valid UTF-8 or not) and hands them to the decoder
// and to the producer's Init. Neither may throw; no error text may show a value given under a
// secret key; a failed Init changes no setting; and a map that Init accepts, given again, is
// accepted again to the same settings.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/context_mutex.h"
#include "connutil/config_decoder.h"
#include "connutil/sql_connection_producer.h"
#include "fuzz/fuzz_check.h"

namespace {

using nlohmann::json;

// Every secret value holds this text, so that an error showing one is easy to see.
constexpr char kSecretMark[] = "S3CRET";

const char* const kKeys[] = {
    "connection_url", "max_open_connections", "max_idle_connections", "max_connection_lifetime",
    "disable_escaping", "self_managed", "username", "password", "auth_type", "service_account_json",
    "use_private_ip", "TLSConfig", "Type", "RawConfig", "Initialized",
    // The two non-ASCII characters whose case folding reaches an ASCII letter.
    "pa\xc5\xbfsword", "\xe2\x84\xaa", "username_template"};

// Texts that the weak conversions and Init's checks read specially.
const char* const kTexts[] = {
    // Numbers and booleans.
    "", "0", "-12", "0x1F", "0o17", "0b101", "1_000", "1e3", "true", "False", "t",
    // Durations, sign-in kinds, a templated URL.
    "30", "30s", "2d", "1h30m", "x", "cert", "gcp_iam", "{{username}}/{{password}}@db:1521/ORCL"};

std::string Key(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return in.ConsumeRandomLengthString(24);
  std::string key = in.PickValueInArray(kKeys);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z' && in.ConsumeBool()) c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

bool IsSecretKey(const std::string& key) {
  return connutil::EqualFold(key, "password") || connutil::EqualFold(key, "service_account_json");
}

json Value(FuzzedDataProvider& in, int depth) {
  switch (in.ConsumeIntegralInRange(0, 8)) {
    case 0:
      return nullptr;
    case 1:
      return in.ConsumeBool();
    case 2:
      return in.ConsumeIntegral<int64_t>();
    case 3:
      return in.ConsumeIntegral<uint64_t>();
    case 4: {
      // Any bit pattern: NaN, infinities and huge values included.
      const uint64_t bits = in.ConsumeIntegral<uint64_t>();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
    case 5:
      return in.ConsumeRandomLengthString(40);
    case 6:
      return std::string(in.PickValueInArray(kTexts));
    case 7: {
      json list = json::array();
      if (depth < 3) {
        for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; n--) {
          list.push_back(Value(in, depth + 1));
        }
      }
      return list;
    }
    default: {
      json map = json::object();
      if (depth < 3) {
        for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; n--) {
          map[Key(in)] = Value(in, depth + 1);
        }
      }
      return map;
    }
  }
}

template <typename R>
void CheckNoSecret(const R& result) {
  if (!result.ok()) FUZZ_CHECK(result.error().text().find(kSecretMark) == std::string::npos);
}

// The map as text; NaN, which equals nothing, reads as null.
std::string Text(const json& map) {
  return map.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool SameSettings(const connutil::ConnectionSettings& a, const connutil::ConnectionSettings& b) {
  return a.connection_url == b.connection_url && a.max_open_connections == b.max_open_connections &&
         a.max_idle_connections == b.max_idle_connections &&
         a.disable_escaping == b.disable_escaping && a.self_managed == b.self_managed &&
         a.username == b.username && a.password == b.password && a.auth_type == b.auth_type &&
         a.type == b.type && a.initialized == b.initialized;
}

// `v` with the mark taken out of every text and key, at any depth.
json Unmarked(const json& v) {
  auto clean = [](std::string s) {
    for (size_t at; (at = s.find(kSecretMark)) != std::string::npos;) s[at] = '_';
    return s;
  };
  if (v.is_string()) return clean(v.get<std::string>());
  if (v.is_array()) {
    json out = json::array();
    for (const json& item : v) out.push_back(Unmarked(item));
    return out;
  }
  if (v.is_object()) {
    json out = json::object();
    for (const auto& [key, item] : v.items()) out[clean(key)] = Unmarked(item);
    return out;
  }
  return v;
}

// `v` with the mark put in front of every text, at any depth.
json Marked(const json& v) {
  if (v.is_string()) return kSecretMark + v.get<std::string>();
  json out = v;
  if (v.is_structured()) {
    for (json& item : out) item = Marked(item);
  }
  return out;
}

// The map of the input: the input itself when it is a JSON object (seeds are readable
// configurations), else one built from its bytes. Only values under secret keys hold the mark.
json MapOf(const uint8_t* data, size_t size) {
  json map = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (!map.is_object()) {
    FuzzedDataProvider in(data, size);
    map = json::object();
    for (int n = in.ConsumeIntegralInRange(0, 8); n > 0 && in.remaining_bytes() > 0; n--) {
      map[Key(in)] = Value(in, 0);
    }
    // Now and then a map that is not one, or null.
    if (in.remaining_bytes() == 1) return in.ConsumeBool() ? json(nullptr) : json::array({map});
  }
  const json clean = Unmarked(map);
  json out = json::object();
  for (const auto& [key, value] : clean.items()) {
    out[key] = IsSecretKey(key) ? Marked(value) : value;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const json map = MapOf(data, size);

  connutil::ConnectionSettings settings;
  CheckNoSecret(connutil::DecodeSettings(map, &settings));

  connutil::SQLConnectionProducer producer("oci8");
  const base::Context ctx = base::Context::Background();
  auto settings_now = [&producer] {
    base::ContextMutexLock hold(producer.mu());
    return producer.SettingsForTesting();
  };
  const connutil::ConnectionSettings before = settings_now();
  base::Result<json> first = producer.Init(ctx, map, /*verify=*/false);
  CheckNoSecret(first);
  if (!first.ok()) {
    // A failed Init changes nothing.
    FUZZ_CHECK(SameSettings(before, settings_now()));
    return 0;
  }
  // The map comes back as given, unless a "RawConfig" key (in any case) replaced it: the
  // decoder fills that field from such a key too.
  bool raw_config_key = false;
  for (const auto& [key, value] : map.items()) {
    raw_config_key = raw_config_key || connutil::EqualFold(key, "RawConfig");
  }
  if (!raw_config_key) FUZZ_CHECK(Text(*first) == Text(map));
  const connutil::ConnectionSettings after_first = settings_now();
  base::Result<json> second = producer.Init(ctx, map, /*verify=*/false);
  FUZZ_CHECK(second.ok());
  FUZZ_CHECK(SameSettings(after_first, settings_now()));
  return 0;
}
