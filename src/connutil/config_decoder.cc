#include "connutil/config_decoder.h"

#include <cmath>
#include <functional>
#include <set>
#include <vector>

#include "base/format.h"
#include "base/strconv.h"
#include "base/utf8.h"
#include "dbutil/config_map.h"

namespace connutil {
namespace {

using nlohmann::json;

// Case folding for the characters a key may hold: ASCII letters, plus the two non-ASCII
// characters whose simple folding reaches an ASCII letter.
char32_t Fold(char32_t r) {
  if (r >= 'A' && r <= 'Z') return r - 'A' + 'a';
  if (r == 0x212A) return 'k';  // KELVIN SIGN
  if (r == 0x017F) return 's';  // LATIN SMALL LETTER LONG S
  return r;
}

// `v` as JSON text for an error message. Bytes that are not UTF-8 become U+FFFD: the map may
// hold any bytes, and a message must never fail to form.
std::string ValueText(const json& v) {
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

class Decoder {
 public:
  explicit Decoder(const json& map) : map_(map) {}

  // A key that is accepted and has no effect.
  void Ignore(std::string_view key) { (void)Lookup(key); }

  void Text(std::string_view key, std::string* out, bool secret = false) {
    const json* v = Lookup(key);
    if (v == nullptr) return;
    switch (v->type()) {
      case json::value_t::string:
        *out = v->get<std::string>();
        return;
      case json::value_t::boolean:
        *out = std::string(1, v->get<bool>() ? '1' : '0');
        return;
      case json::value_t::number_integer:
        *out = std::to_string(v->get<int64_t>());
        return;
      case json::value_t::number_unsigned:
        *out = std::to_string(v->get<uint64_t>());
        return;
      case json::value_t::number_float:
        *out = base::FormatFloatPlain(v->get<double>());
        return;
      default:
        Unconvertible(key, "string", *v, secret);
    }
  }

  void Int(std::string_view key, int64_t* out) {
    const json* v = Lookup(key);
    if (v == nullptr) return;
    switch (v->type()) {
      case json::value_t::number_integer:
        *out = v->get<int64_t>();
        return;
      case json::value_t::number_unsigned:
        if (v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) break;
        *out = static_cast<int64_t>(v->get<uint64_t>());
        return;
      case json::value_t::number_float: {
        double f = std::trunc(v->get<double>());
        if (!(f >= -9223372036854775808.0 && f < 9223372036854775808.0)) break;
        *out = static_cast<int64_t>(f);
        return;
      }
      case json::value_t::boolean:
        *out = v->get<bool>() ? 1 : 0;
        return;
      case json::value_t::string:
        FromText(key, "int", v->get_ref<const std::string&>(), base::ParseIntOrError, out);
        return;
      default:
        Unconvertible(key, "int", *v, false);
        return;
    }
    errors_.push_back(
        base::Format("cannot parse '%s' as int: %s is out of range", key, ValueText(*v)));
  }

  void Bool(std::string_view key, bool* out) {
    const json* v = Lookup(key);
    if (v == nullptr) return;
    switch (v->type()) {
      case json::value_t::boolean:
        *out = v->get<bool>();
        return;
      case json::value_t::number_integer:
        *out = v->get<int64_t>() != 0;
        return;
      case json::value_t::number_unsigned:
        *out = v->get<uint64_t>() != 0;
        return;
      case json::value_t::number_float:
        *out = v->get<double>() != 0;
        return;
      case json::value_t::string:
        FromText(key, "bool", v->get_ref<const std::string&>(), base::ParseBoolOrError, out);
        return;
      default:
        Unconvertible(key, "bool", *v, false);
    }
  }

  void Any(std::string_view key, json* out) {
    if (const json* v = Lookup(key)) *out = *v;
  }

  void Map(std::string_view key, json* out) {
    const json* v = Lookup(key);
    if (v == nullptr) return;
    if (v->is_object() || v->is_null()) {
      if (out != nullptr) *out = *v;
      return;
    }
    Unconvertible(key, "map", *v, false);
  }

  // The keys of the map that no field took, in the map's order.
  std::vector<std::string> UnusedKeys() const {
    std::vector<std::string> unused;
    for (auto it = map_.begin(); it != map_.end(); ++it) {
      if (used_.count(it.key()) == 0) unused.push_back(it.key());
    }
    return unused;
  }

  base::Status Result() const {
    if (errors_.empty()) return base::OkStatus();
    if (errors_.size() == 1) return base::Error::New(errors_[0]);
    std::string text = base::Format("%d errors decoding:", errors_.size());
    for (const std::string& e : errors_) text += "\n* " + e;
    return base::Error::New(std::move(text));
  }

 private:
  // Text into a number or boolean: "" is the zero value, anything else goes through `parse`.
  template <typename T, typename Parse>
  void FromText(std::string_view key, std::string_view type, const std::string& text, Parse parse,
                T* out) {
    if (text.empty()) {
      *out = T{};
      return;
    }
    auto parsed = parse(text);
    if (!parsed.ok()) {
      errors_.push_back(
          base::Format("cannot parse '%s' as %s: %s", key, type, parsed.error().text()));
      return;
    }
    *out = *parsed;
  }

  void Unconvertible(std::string_view key, std::string_view want, const json& v, bool secret) {
    errors_.push_back(
        base::Format("'%s' expected type '%s', got unconvertible type '%s', value: '%s'", key, want,
                     dbutil::TypeName(v), secret ? std::string("[redacted]") : ValueText(v)));
  }

  // The value that `key` selects: the exact key, else the first key equal ignoring case.
  const json* Lookup(std::string_view key) {
    auto it = map_.find(key);
    for (auto folded = map_.begin(); it == map_.end() && folded != map_.end(); ++folded) {
      if (EqualFold(folded.key(), key)) it = folded;
    }
    if (it == map_.end()) return nullptr;
    used_.insert(it.key());
    return &*it;
  }

  const json& map_;
  std::vector<std::string> errors_;
  std::set<std::string> used_;  // keys of the map that a field took
};

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    size_t na, nb;
    char32_t ra = base::DecodeRune(a, &na);
    char32_t rb = base::DecodeRune(b, &nb);
    if (Fold(ra) != Fold(rb)) return false;
    a.remove_prefix(na);
    b.remove_prefix(nb);
  }
  return a.empty() && b.empty();
}

base::Status DecodeSettings(const json& map, ConnectionSettings* s,
                            std::vector<std::string>* unused_keys) {
  if (unused_keys != nullptr) unused_keys->clear();
  if (map.is_null()) return base::OkStatus();
  if (!map.is_object()) {
    return base::Errorf("expected a map, got '%s'", dbutil::TypeName(map));
  }
  Decoder d(map);
  d.Text("connection_url", &s->connection_url);
  d.Int("max_open_connections", &s->max_open_connections);
  d.Int("max_idle_connections", &s->max_idle_connections);
  d.Any("max_connection_lifetime", &s->max_connection_lifetime_raw);
  d.Bool("disable_escaping", &s->disable_escaping);
  d.Ignore("use_private_ip");  // the private-address choice of the cloud path only
  d.Bool("self_managed", &s->self_managed);
  d.Text("username", &s->username);
  d.Text("password", &s->password, /*secret=*/true);
  d.Text("auth_type", &s->auth_type);
  d.Text("service_account_json", &s->service_account_json, /*secret=*/true);
  // The TLS settings serve only the PostgreSQL path; a map is accepted and has no effect here.
  d.Map("TLSConfig", nullptr);
  d.Text("Type", &s->type);
  d.Map("RawConfig", &s->raw_config);
  d.Bool("Initialized", &s->initialized);
  if (unused_keys != nullptr) *unused_keys = d.UnusedKeys();
  return d.Result();
}

}  // namespace connutil
