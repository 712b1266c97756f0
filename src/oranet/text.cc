/*
 * Builds new strings for case folding and trimming, while splitting only hands out views into its
 * input.
 */
#include "oranet/text.h"

#include <cctype>

namespace oranet {

std::string Upper(std::string_view s) {
  std::string out(s);
  // toupper is undefined for most negative values, hence the unsigned cast.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// The text behind `s` must outlive the pieces. An empty `s` gives one empty piece.
std::vector<std::string_view> Split(std::string_view s, char separator) {
  std::vector<std::string_view> out;
  size_t from = 0;
  while (true) {
    const size_t at = s.find(separator, from);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(from));
      return out;
    }
    out.push_back(s.substr(from, at - from));
    from = at + 1;
  }
}

}  // namespace oranet
