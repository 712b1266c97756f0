// Splits an SQL or PL/SQL text into tokens the way Oracle reads it: unquoted identifiers are
// upper-cased, "quoted" ones kept exactly, '' inside a literal is one quote. Pure function.
#ifndef TOOLS_ORACLE_STANDIN_SQL_LEXER_H_
#define TOOLS_ORACLE_STANDIN_SQL_LEXER_H_

#include <string>
#include <string_view>
#include <vector>

#include "tools/oracle_standin/ora_error.h"

namespace oracle_standin {

enum class Tok { kEnd, kIdent, kQuotedIdent, kNumber, kString, kBind, kQuestion, kSymbol };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;   // identifier (upper-cased unless quoted), literal content, bind name, symbol
  size_t offset = 0;  // byte offset of the token in the statement text
  size_t end = 0;     // offset just past the token
};

// Tokens of `text`, ending with one kEnd token; or ORA-00911 / ORA-01756 for bad input.
MaybeError Tokenize(std::string_view text, std::vector<Token>* out);

}  // namespace oracle_standin

#endif  // TOOLS_ORACLE_STANDIN_SQL_LEXER_H_
