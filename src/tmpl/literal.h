// The literals of the template language: quoted and raw texts, character constants and
// numbers (decimal, hex, octal and binary integers with "_" separators, floats, hex floats).
// Pure functions; thread-safe.
#ifndef TMPL_LITERAL_H_
#define TMPL_LITERAL_H_

#include <string>
#include <string_view>

#include "base/result.h"
#include "tmpl/node.h"

namespace tmpl {

// The text of a "double-quoted" literal (with its escapes) or a `raw` one (carriage returns
// dropped). Fails with "invalid syntax".
base::Result<std::string> UnquoteString(std::string_view quoted);

// Fills the integer, unsigned and float readings of a number token (or a 'c' character
// constant) into *n. Fails with "invalid syntax", "malformed character constant: ...",
// "integer overflow: ..." or "illegal number syntax: ...".
base::Status ParseNumber(std::string_view text, bool is_char, bool is_complex, NumberNode* n);

}  // namespace tmpl

#endif  // TMPL_LITERAL_H_
