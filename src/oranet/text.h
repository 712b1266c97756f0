// Small text helpers of the protocol code: case folding for names that compare without regard
// to case, and trimming of the white space Oracle's text formats allow. Pure functions.
#ifndef ORANET_TEXT_H_
#define ORANET_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

namespace oranet {

// `s` in upper case (ASCII letters only).
std::string Upper(std::string_view s);
// `s` without leading and trailing white space.
std::string Trim(std::string_view s);
// The pieces of `s` between the `separator`s, empty ones included ("a,,b" gives three).
std::vector<std::string_view> Split(std::string_view s, char separator);

}  // namespace oranet

#endif  // ORANET_TEXT_H_
