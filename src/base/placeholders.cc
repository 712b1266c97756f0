#include "base/placeholders.h"

#include <algorithm>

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
  size_t longest = 0;
  for (const auto& [name, value] : values) longest = std::max(longest, name.size());
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;  // text before this is in `out`
  for (size_t open = text.find("{{"); open != std::string_view::npos;) {
    // Only a name of the map can stand between the braces, so "}}" is looked for no further
    // than the longest name reaches: every "{{" costs at most that much.
    const std::string_view window = text.substr(open + 2, longest + 2);
    const size_t close = window.find("}}");
    auto it = close == std::string_view::npos ? values.end()
                                              : values.find(std::string(window.substr(0, close)));
    if (it == values.end()) {
      open = text.find("{{", open + 1);
      continue;
    }
    out.append(text.substr(copied, open - copied));
    out.append(it->second);
    copied = open + 2 + close + 2;
    open = text.find("{{", copied);
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace base
