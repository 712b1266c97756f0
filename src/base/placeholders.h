// Placeholder filling for statement texts and connection URLs: every "{{name}}" is replaced by
// the value given for that name, verbatim, in one pass. Pure functions; safe from any thread.
#ifndef BASE_PLACEHOLDERS_H_
#define BASE_PLACEHOLDERS_H_

#include <map>
#include <string>
#include <string_view>

namespace base {

// Placeholder name to the value that replaces it.
using PlaceholderValues = std::map<std::string, std::string>;

// `text` with every non-overlapping occurrence of `from`, scanned left to right, replaced by
// `to`. An empty `from` leaves the text unchanged.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// `text` with every "{{name}}" of a name in `values` replaced by its value, in one pass from
// left to right: an inserted value is never scanned again, so a value holding a placeholder
// goes in as it is. Values go in as they are: no quoting, escaping or case change.
// "{{ name }}" and "{{NAME}}" are left alone.
std::string FillPlaceholders(std::string_view text, const PlaceholderValues& values);

}  // namespace base

#endif  // BASE_PLACEHOLDERS_H_
