// Program: a parsed template source, the named trees it defines ("define" and "block" add
// trees beside the main one). Immutable once parsed; safe to execute from many threads.
#ifndef TMPL_PARSE_H_
#define TMPL_PARSE_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tmpl/node.h"

namespace tmpl {

struct Tree {
  std::string name;
  std::unique_ptr<ListNode> root;
};

class Program {
 public:
  // Parses `text` as the template `name`. Errors read "template: NAME:LINE: message".
  static base::Result<std::shared_ptr<const Program>> Parse(std::string name, std::string text);

  // The tree of that name, or null.
  const Tree* Lookup(std::string_view name) const;

  const std::string& name() const { return name_; }
  // The source, kept for the line and column of execution errors.
  const std::string& text() const { return text_; }

 private:
  friend class Parser;

  std::string name_;
  std::string text_;
  std::map<std::string, std::unique_ptr<Tree>, std::less<>> trees_;
};

}  // namespace tmpl

#endif  // TMPL_PARSE_H_
