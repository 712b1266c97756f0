// The lexer of the template language: splits a source into text, delimiters and the tokens
// of actions ("{{ ... }}" with the trim markers "{{- " and " -}}" and "{{/* */}}" comments).
// Pure function over its input; thread-safe.
#ifndef TMPL_LEX_H_
#define TMPL_LEX_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tmpl {

enum class ItemType {
  kError,  // value is the message; always the last item
  kBool,
  kChar,
  kCharConstant,
  kComment,
  kComplex,
  kAssign,
  kDeclare,
  kEOF,
  kField,
  kIdentifier,
  kLeftDelim,
  kLeftParen,
  kNumber,
  kPipe,
  kRawString,
  kRightDelim,
  kRightParen,
  kSpace,
  kString,
  kText,
  kVariable,
  // Keywords.
  kBlock,
  kBreak,
  kContinue,
  kDot,
  kDefine,
  kElse,
  kEnd,
  kIf,
  kNil,
  kRange,
  kTemplate,
  kWith,
};

struct Item {
  ItemType type;
  size_t pos;       // byte offset in the source
  std::string val;  // the token's text (the message for kError)
  int line;         // 1-based line of pos
};

// The token as parse errors quote it: EOF, a keyword in angle brackets, or the text quoted.
std::string ItemString(const Item& item);

// All tokens of `input`, ending in kEOF or kError.
std::vector<Item> Lex(std::string_view input);

}  // namespace tmpl

#endif  // TMPL_LEX_H_
