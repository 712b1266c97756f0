/*
 * Escapes line breaks in one pass and turns the JSON library's parse exception into a one-line
 * reason, which itself goes through OneLine.
 */
#include "tools/host_emulator/json_text.h"

#include <nlohmann/json.hpp>

namespace host_emulator {

std::string OneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

std::string JSONSyntaxError(const std::string& json) {
  try {
    nlohmann::json parsed = nlohmann::json::parse(json);
    (void)parsed;
  } catch (const nlohmann::json::parse_error& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 5: ..."
    if (size_t end = what.find("] "); what.rfind("[json.exception.", 0) == 0 && end != what.npos) {
      // Skips the two characters of "] " as well, so the result starts at "parse error at line".
      what = what.substr(end + 2);
    }
    return OneLine(what);
  }
  return "";
}

}  // namespace host_emulator
