#include "dbutil/statement_list.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/utf8.h"
#include "dbutil/trim.h"

namespace dbutil {
namespace {

// The decoded bytes when `text` is padded standard base64; line breaks inside are skipped, as
// operators paste wrapped base64.
std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') compact.push_back(c);
  }
  auto decoded = base::Base64Decode(compact);
  if (!decoded.ok()) return std::nullopt;
  return std::move(decoded).value();
}

// The elements when `text` is a JSON array of strings (a null element reads as ""), or null
// for JSON null; nothing for any other text.
std::optional<std::vector<std::string>> DecodeStringArray(std::string_view text) {
  // Only a list or null can qualify; most statements are plain SQL, and a failed parse is
  // costly, so look at the first character past JSON's white space before parsing.
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || (text[first] != '[' && text[first] != 'n')) {
    return std::nullopt;
  }
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  if (doc.is_null()) return std::vector<std::string>{};
  if (!doc.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(doc.size());
  for (const auto& element : doc) {
    if (element.is_null()) {
      out.emplace_back();
    } else if (element.is_string()) {
      out.push_back(element.get<std::string>());
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::vector<std::string> SplitCharacters(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t size;
    base::DecodeRune(text, &size);
    out.emplace_back(TrimSpace(text.substr(0, size)));
    text.remove_prefix(size);
  }
  return out;
}

}  // namespace

std::vector<std::string> SplitTrimmed(std::string_view input, std::string_view separator) {
  input = TrimSpace(input);
  if (input.empty()) return {};
  if (separator.empty()) return SplitCharacters(input);
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    size_t hit = input.find(separator, pos);
    out.emplace_back(TrimSpace(input.substr(pos, hit == std::string_view::npos ? hit : hit - pos)));
    if (hit == std::string_view::npos) break;
    pos = hit + separator.size();
  }
  return out;
}

std::vector<std::string> ParseStatementList(std::string_view input, std::string_view separator) {
  input = TrimSpace(input);
  if (input.empty()) return {};
  std::optional<std::string> decoded = DecodeBase64(input);
  std::string_view text = decoded ? std::string_view(*decoded) : input;
  if (auto elements = DecodeStringArray(text)) return std::move(*elements);
  return SplitTrimmed(text, separator);
}

}  // namespace dbutil
