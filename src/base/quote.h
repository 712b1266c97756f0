// Double-quoted text with backslash escapes, as the "%q" verb writes it. Pure; thread-safe.
#ifndef BASE_QUOTE_H_
#define BASE_QUOTE_H_

#include <string>
#include <string_view>

namespace base {

// `s` between double quotes: \" and \\, \a \b \f \n \r \t \v, \xHH for other control bytes,
// DEL and invalid UTF-8 bytes, \uHHHH or \UHHHHHHHH for other non-printable characters.
std::string Quote(std::string_view s);

// Like Quote, but every non-ASCII character is escaped too ("%+q").
std::string QuoteASCII(std::string_view s);

// Appends the quoted form of `s` to *out.
void AppendQuoted(std::string* out, std::string_view s, bool ascii_only = false);

}  // namespace base

#endif  // BASE_QUOTE_H_
