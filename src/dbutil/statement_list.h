// Reading statement lists that operators write: a text may hold several statements cut by a
// separator, or be a JSON array of strings, or the base64 form of either. Pure functions; safe
// from any thread.
#ifndef DBUTIL_STATEMENT_LIST_H_
#define DBUTIL_STATEMENT_LIST_H_

#include <string>
#include <string_view>
#include <vector>

namespace dbutil {

// `input` trimmed and cut at every `separator` (n occurrences give n+1 pieces), each piece
// trimmed; empty pieces stay. Blank input gives an empty list. An empty separator cuts between
// characters.
std::vector<std::string> SplitTrimmed(std::string_view input, std::string_view separator);

// The statements of `input`: blank input gives none; standard base64 text is decoded first; a
// JSON array of strings gives its elements as they are (null gives none); anything else is
// SplitTrimmed of the text.
std::vector<std::string> ParseStatementList(std::string_view input, std::string_view separator);

}  // namespace dbutil

#endif  // DBUTIL_STATEMENT_LIST_H_
