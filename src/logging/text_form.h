// How values read in the text form of a line, and the text-form escaping. Pure functions; safe
// from any thread.
#ifndef LOGGING_TEXT_FORM_H_
#define LOGGING_TEXT_FORM_H_

#include <string>
#include <string_view>

#include "logging/value.h"

namespace logging {

// Appends the value's default text form (floats shortest, "<nil>" for an absent value, an
// error's message, a duration as "1.5s", lists as "[a, \"b c\"]", objects as "{Name:x Net:y}").
void AppendDefaultText(std::string* out, const Value& v);

// A key as lines show it: a text key as it is, any other in its default text form (built in
// `scratch`).
std::string_view KeyText(const Value& key, std::string* scratch);

// The text of a Format value: its format text applied to its operands.
std::string FormatText(const Value& v);

// Go-style duration text: "0s", "1.5s", "2h3m4s", "1.2ms", "500µs", "10ns".
void AppendDuration(std::string* out, int64_t nanos);

// A pair value rendered for the text form. `text` may point into the value or into `scratch`.
struct TextValue {
  std::string_view text;
  bool raw = false;  // written as it is, never quoted
};

// Renders `v` as the value of a pair (the table of the text form); `scratch` holds the text
// when it had to be built.
TextValue RenderPairValue(const Value& v, std::string* scratch);

// Appends `s` escaped for the text form: printable characters as they are, controls as \n, \t,
// \xHH, other non-printable characters as \uHHHH / \UHHHHHHHH; double quotes escaped only when
// `escape_quotes`. A value that needs nothing is appended unchanged.
void AppendEscapedForOutput(std::string* out, std::string_view s, bool escape_quotes);

}  // namespace logging

#endif  // LOGGING_TEXT_FORM_H_
