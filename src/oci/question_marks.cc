#include "oci/question_marks.h"

#include <cctype>

namespace oci {
namespace {

bool IdentifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

// The closing delimiter of q'X...X': the partner of a bracket, else X itself.
char Closing(char open) {
  switch (open) {
    case '[':
      return ']';
    case '{':
      return '}';
    case '(':
      return ')';
    case '<':
      return '>';
    default:
      return open;
  }
}

// Where the quoted text, identifier or comment starting at `i` ends (one past it), or `i`
// when none starts there. An unclosed one runs to the end of the text.
size_t SkipQuoted(std::string_view q, size_t i) {
  const size_t n = q.size();
  const char c = q[i];
  if (c == '-' && i + 1 < n && q[i + 1] == '-') {
    const size_t eol = q.find('\n', i + 2);
    return eol == std::string_view::npos ? n : eol + 1;
  }
  if (c == '/' && i + 1 < n && q[i + 1] == '*') {
    const size_t end = q.find("*/", i + 2);
    return end == std::string_view::npos ? n : end + 2;
  }
  if (c == '"') {
    const size_t end = q.find('"', i + 1);
    return end == std::string_view::npos ? n : end + 1;
  }
  if (c == '\'') {
    // '' inside a literal is a quote of its text.
    size_t j = i + 1;
    while (j < n) {
      if (q[j] == '\'') {
        if (j + 1 < n && q[j + 1] == '\'') {
          j += 2;
          continue;
        }
        return j + 1;
      }
      ++j;
    }
    return n;
  }
  // q'X...X', also as nq'X...X' (national); only where no identifier runs into it.
  size_t p = i;
  if ((c == 'n' || c == 'N') && i + 1 < n && (q[i + 1] == 'q' || q[i + 1] == 'Q')) ++p;
  if ((q[p] == 'q' || q[p] == 'Q') && p + 2 < n && q[p + 1] == '\'' &&
      (i == 0 || !IdentifierChar(q[i - 1]))) {
    const char close = Closing(q[p + 2]);
    for (size_t j = p + 3; j + 1 < n; ++j) {
      if (q[j] == close && q[j + 1] == '\'') return j + 2;
    }
    return n;
  }
  return i;
}

}  // namespace

std::string ReplaceQuestionMarks(std::string_view query) {
  std::string out;
  out.reserve(query.size() + 8);
  int n = 0;
  size_t i = 0;
  while (i < query.size()) {
    if (const size_t end = SkipQuoted(query, i); end != i) {
      out.append(query.substr(i, end - i));
      i = end;
      continue;
    }
    const char c = query[i++];
    if (c == '?') {
      out += ':';
      out += std::to_string(++n);
    } else {
      out.push_back(c);
      // An identifier is copied whole, so a q or n inside it never opens a quote.
      if (IdentifierChar(c)) {
        while (i < query.size() && IdentifierChar(query[i])) out.push_back(query[i++]);
      }
    }
  }
  return out;
}

}  // namespace oci
