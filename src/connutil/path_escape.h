// Escaping of administrator credentials for a connection URL, the way a URL path segment is
// escaped. Pure; thread-safe.
#ifndef CONNUTIL_PATH_ESCAPE_H_
#define CONNUTIL_PATH_ESCAPE_H_

#include <string>
#include <string_view>

namespace connutil {

// `s` with every byte other than ASCII letters, digits and - _ . ~ $ & + : = @ written as "%"
// and two upper-case hexadecimal digits (so "/", ";", ",", "?", space and non-ASCII bytes are).
std::string PathEscape(std::string_view s);

}  // namespace connutil

#endif  // CONNUTIL_PATH_ESCAPE_H_
