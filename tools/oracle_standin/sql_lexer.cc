/*
 * Splits a statement into tokens in one pass from left to right. Each round of the loop skips
 * white space and comments, then picks the token kind from the first character and records where
 * the token starts and ends in the text. Unquoted names and bind names are put in upper case,
 * while quoted names and strings keep their case. Success ends the list with a kEnd token; an
 * error leaves the tokens read before it in the output.
 */
#include "tools/oracle_standin/sql_lexer.h"

#include <cctype>

namespace oracle_standin {
namespace {

// Bytes from 0x80 up count as letters, which keeps multi-byte UTF-8 characters whole inside a
// name.
bool IsIdentStart(unsigned char c) { return std::isalpha(c) || c >= 0x80; }
bool IsIdentChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '$' || c == '#' || c >= 0x80;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

MaybeError Tokenize(std::string_view text, std::vector<Token>* out) {
  out->clear();
  size_t i = 0;
  const size_t n = text.size();
  while (true) {
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i + 1 < n && text[i] == '-' && text[i + 1] == '-') {
      while (i < n && text[i] != '\n') ++i;
      continue;
    }
    if (i + 1 < n && text[i] == '/' && text[i + 1] == '*') {
      size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? n : close + 2;
      continue;
    }
    Token t;
    t.offset = i;
    if (i >= n) {
      t.kind = Tok::kEnd;
      t.end = n;
      out->push_back(t);
      return std::nullopt;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsIdentStart(c)) {
      size_t b = i;
      while (i < n && IsIdentChar(static_cast<unsigned char>(text[i]))) ++i;
      t.kind = Tok::kIdent;
      t.text = Upper(text.substr(b, i - b));
    } else if (std::isdigit(c) ||
               (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
      size_t b = i;
      while (i < n && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
      if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        // An e without digits after it is no exponent, so the position is put back: "10else" gives
        // the number 10 and the name ELSE.
        size_t save = i++;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) {
          while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        } else {
          i = save;
        }
      }
      t.kind = Tok::kNumber;
      t.text = std::string(text.substr(b, i - b));
    } else if (c == '\'') {
      ++i;
      while (true) {
        if (i >= n) return Ora(1756);
        if (text[i] == '\'') {
          // A doubled quote stands for one quote and does not end the string: 'it''s' yields it's.
          if (i + 1 < n && text[i + 1] == '\'') {
            t.text += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        t.text += text[i++];
      }
      t.kind = Tok::kString;
    } else if (c == '"') {
      size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) return Ora(1740);
      t.kind = Tok::kQuotedIdent;
      t.text = std::string(text.substr(i + 1, close - i - 1));
      i = close + 1;
      if (t.text.empty()) return Ora(1741);
    } else if (c == ':' && i + 1 < n && (IsIdentChar(static_cast<unsigned char>(text[i + 1])))) {
      size_t b = ++i;
      while (i < n && IsIdentChar(static_cast<unsigned char>(text[i]))) ++i;
      t.kind = Tok::kBind;
      t.text = Upper(text.substr(b, i - b));
    } else if (c == '?') {
      // Oracle has no question-mark placeholders: a client must rewrite them to :1, :2, ...
      return Ora(911);
    } else {
      // Pairs are tried before single characters, or "<=" would become two tokens. At the last
      // character `two` has length one and matches none.
      static constexpr std::string_view kTwo[] = {"||", "<>", "!=", "<=", ">=", ":="};
      std::string_view two = text.substr(i, 2);
      bool matched = false;
      for (auto s : kTwo) {
        if (two == s) {
          t.text = std::string(s);
          i += 2;
          matched = true;
          break;
        }
      }
      if (!matched) {
        if (std::string_view("(),;=<>.*+-/@%").find(static_cast<char>(c)) ==
            std::string_view::npos) {
          return Ora(911);
        }
        t.text = std::string(1, static_cast<char>(c));
        ++i;
      }
      t.kind = Tok::kSymbol;
    }
    t.end = i;
    out->push_back(std::move(t));
  }
}

}  // namespace oracle_standin
