/*
 * Reads one text value out of a JSON object and turns each failure into a message. GetString
 * checks the map, then the key, then the value, and asks TypeName for the type's name only when
 * the value is not text.
 */
#include "dbutil/config_map.h"

#include "base/format.h"

namespace dbutil {

std::string_view TypeName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::number_integer:
      return "int64";
    case nlohmann::json::value_t::number_unsigned:
      return "uint64";
    case nlohmann::json::value_t::number_float:
      return "float64";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::array:
      return "[]interface {}";
    case nlohmann::json::value_t::object:
      return "map[string]interface {}";
    case nlohmann::json::value_t::binary:
      return "[]uint8";
    default:
      return "<nil>";
  }
}

base::Result<std::string> GetString(const nlohmann::json& map, std::string_view key) {
  if (!map.is_object()) return base::Error::New("missing map");
  if (key.empty()) return base::Error::New("missing key");
  auto it = map.find(key);
  // Only an absent key reads as empty text; a key holding JSON null goes on to the type check and
  // fails as "<nil>".
  if (it == map.end()) return std::string();
  // Nothing is converted: the number 7 fails as int64 and does not become "7".
  if (!it->is_string()) {
    return base::Errorf("invalid value at %s: is a %s", key, TypeName(*it));
  }
  return it->get<std::string>();
}

}  // namespace dbutil
