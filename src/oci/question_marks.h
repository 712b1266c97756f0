// Rewriting "?" placeholders into Oracle's positional ":1", ":2", ... form, for connection
// strings that ask for it. Pure function; thread-safe.
#ifndef OCI_QUESTION_MARKS_H_
#define OCI_QUESTION_MARKS_H_

#include <string>
#include <string_view>

namespace oci {

// `query` with every "?" that stands in the statement's own text replaced, left to right, by
// ":1", ":2", ... A "?" inside a quoted text ('...', q'[...]' in every delimiter form, N'...'),
// a quoted identifier ("...") or a comment (-- to the end of the line, /* ... */) is left as
// it is: there it is part of a value, a password say, and no placeholder.
std::string ReplaceQuestionMarks(std::string_view query);

}  // namespace oci

#endif  // OCI_QUESTION_MARKS_H_
