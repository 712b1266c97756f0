/*
 * Reads parenthesised name-value text into a tree of NvPair values, searches that tree and prints
 * it back. ParseNvPair runs one Parser over the text; Pair and Atom share its cursor, pos_, and
 * Pair calls itself for nested pairs. Print undoes the parse, quoting what Atom would otherwise
 * read differently. Find and FindPath walk the finished tree, comparing names through SameName.
 */
#include "oranet/nv_pair.h"

#include <cctype>

#include "oranet/text.h"

namespace oranet {
namespace {

// Bounds the recursion of Pair, and so its stack use. The outermost pair has depth 0, so 33 nested
// levels pass and the 34th fails.
constexpr int kMaxDepth = 32;

bool Space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // On success the cursor stands just past the matching ")". On failure it stays where parsing
  // stopped, which is the offset Fail reports.
  base::Result<NvPair> Pair(int depth) {
    SkipSpace();
    if (depth > kMaxDepth) return Fail("nested too deeply");
    if (!Accept('(')) return Fail("expected \"(\"");
    // The scan leaves pos_ at the start of the name, so a missing "=" is reported there. Stopping
    // at parentheses keeps "(A(B=1))" from yielding the name "A(B".
    size_t eq = pos_;
    while (eq < text_.size() && text_[eq] != '=' && text_[eq] != '(' && text_[eq] != ')') ++eq;
    if (eq >= text_.size() || text_[eq] != '=') return Fail("expected \"=\" after a name");
    NvPair p;
    p.name = Trim(text_.substr(pos_, eq - pos_));
    if (p.name.empty()) return Fail("empty name");
    pos_ = eq + 1;
    SkipSpace();
    if (Peek() == '(') {
      p.is_list = true;
      while (true) {
        SkipSpace();
        // Commas between children are optional and may repeat: "(A=(B=1),(C=2))" equals the form
        // without one.
        if (Peek() == ',') {
          ++pos_;
          continue;
        }
        if (Peek() != '(') break;
        auto child = Pair(depth + 1);
        if (!child.ok()) return child.error();
        p.list.push_back(std::move(*child));
      }
    } else {
      auto atom = Atom();
      if (!atom.ok()) return atom.error();
      p.atom = std::move(*atom);
    }
    SkipSpace();
    if (!Accept(')')) return Fail("expected \")\"");
    return p;
  }

  bool AtEnd() {
    SkipSpace();
    return pos_ == text_.size();
  }
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  base::Error Fail(const std::string& what) const {
    return base::Error::New("connect descriptor: " + what + " at offset " + std::to_string(pos_));
  }

 private:
  // Stops before the pair's ")", which Pair consumes. Quoted text keeps its spaces and
  // parentheses; plain text is trimmed, and "(A=)" gives an empty atom.
  base::Result<std::string> Atom() {
    std::string out;
    if (Peek() == '"') {
      ++pos_;
      while (pos_ < text_.size() && text_[pos_] != '"') {
        if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
        out.push_back(text_[pos_++]);
      }
      if (!Accept('"')) return Fail("unterminated quoted value");
      return out;
    }
    while (pos_ < text_.size() && text_[pos_] != ')') {
      char c = text_[pos_];
      if (c == '(') return Fail("\"(\" inside a value");
      if (c == '\\' && pos_ + 1 < text_.size()) c = text_[++pos_];
      out.push_back(c);
      ++pos_;
    }
    return Trim(out);
  }

  void SkipSpace() {
    while (pos_ < text_.size() && Space(text_[pos_])) ++pos_;
  }
  bool Accept(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// An empty atom needs no quotes because "(A=)" reads back as empty. Outer spaces do, since Atom
// trims plain text.
bool NeedsQuotes(const std::string& atom) {
  if (atom.empty()) return false;
  if (Space(atom.front()) || Space(atom.back())) return true;
  for (char c : atom) {
    if (c == '(' || c == ')' || c == '=' || c == '"' || c == '\\' || c == ',') return true;
  }
  return false;
}

void Print(const NvPair& p, std::string* out) {
  out->push_back('(');
  out->append(p.name);
  out->push_back('=');
  if (p.is_list) {
    for (const auto& c : p.list) Print(c, out);
  } else if (NeedsQuotes(p.atom)) {
    out->push_back('"');
    for (char c : p.atom) {
      // Mirrors the unescaping in Atom: a"b is written as "a\"b".
      if (c == '"' || c == '\\') out->push_back('\\');
      out->push_back(c);
    }
    out->push_back('"');
  } else {
    out->append(p.atom);
  }
  out->push_back(')');
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

NvPair NvPair::Atom(std::string name, std::string value) {
  NvPair p;
  p.name = std::move(name);
  p.atom = std::move(value);
  return p;
}

NvPair NvPair::List(std::string name, std::vector<NvPair> children) {
  NvPair p;
  p.name = std::move(name);
  p.list = std::move(children);
  p.is_list = true;
  return p;
}

// The pointer refers into `list`, so it is invalid once that vector reallocates or is destroyed.
const NvPair* NvPair::Find(std::string_view child) const {
  for (const auto& c : list) {
    if (SameName(c.name, child)) return &c;
  }
  return nullptr;
}

NvPair* NvPair::Find(std::string_view child) {
  for (auto& c : list) {
    if (SameName(c.name, child)) return &c;
  }
  return nullptr;
}

// Follows the first match at each step without backtracking: given two ADDRESS children, a HOST
// present only in the second is not found.
const NvPair* NvPair::FindPath(std::initializer_list<std::string_view> path) const {
  auto it = path.begin();
  if (it == path.end() || !SameName(name, *it)) return nullptr;
  const NvPair* at = this;
  for (++it; it != path.end() && at; ++it) at = at->Find(*it);
  return at;
}

// A missing pair, a list and an empty atom all give ""; use FindPath to tell them apart.
std::string NvPair::ValueAt(std::initializer_list<std::string_view> path) const {
  const NvPair* p = FindPath(path);
  return p && !p->is_list ? p->atom : std::string();
}

std::string NvPair::ToString() const {
  std::string out;
  Print(*this, &out);
  return out;
}

base::Result<NvPair> ParseNvPair(std::string_view text) {
  Parser parser(text);
  auto pair = parser.Pair(0);
  if (!pair.ok()) return pair.error();
  // "(A=1))" gets this far and fails at offset 5, on the extra parenthesis.
  if (!parser.AtEnd()) return parser.Fail("text after the closing \")\"");
  return pair;
}

}  // namespace oranet
