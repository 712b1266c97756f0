#include "base/placeholders.h"

namespace base {

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string_view::npos;
       pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

std::string FillPlaceholders(std::string_view text, const PlaceholderValues& values) {
  std::string out(text);
  for (const auto& [name, value] : values) {
    out = ReplaceAll(out, "{{" + name + "}}", value);
  }
  return out;
}

}  // namespace base
