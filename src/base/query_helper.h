// Placeholder filling for statement texts and connection URLs: every "{{name}}" of a parameter
// is replaced by that parameter's value, verbatim. Pure functions; safe from any thread.
#ifndef BASE_QUERY_HELPER_H_
#define BASE_QUERY_HELPER_H_

#include <map>
#include <string>
#include <string_view>

namespace base {

// Parameter name to the value that replaces its placeholder.
using QueryParams = std::map<std::string, std::string>;

// `text` with every non-overlapping occurrence of `from`, scanned left to right, replaced by
// `to`. An empty `from` leaves the text unchanged.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// `tmpl` with, for each parameter in turn, every "{{name}}" replaced by its value. Values go in
// as they are: no quoting, escaping or case change. "{{ name }}" and "{{NAME}}" are left alone.
std::string QueryHelper(std::string_view tmpl, const QueryParams& params);

}  // namespace base

#endif  // BASE_QUERY_HELPER_H_
