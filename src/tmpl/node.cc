/*
 * Turns parse tree nodes back into template source by recursing through their children.
 * Parentheses are not stored in the tree, so a pipeline nested in a command or at the head of a
 * chain gets them back here. The text is rebuilt from the nodes, so spacing inside an action may
 * differ from the input.
 */
#include "tmpl/node.h"

#include "base/quote.h"

namespace tmpl {
namespace {

std::string Join(const std::vector<std::string>& parts, const char* sep) {
  std::string s;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) s += sep;
    s += parts[i];
  }
  return s;
}

}  // namespace

std::string ListNode::String() const {
  std::string s;
  for (const NodePtr& n : nodes) s += n->String();
  return s;
}

std::string VariableNode::String() const { return Join(ident, "."); }

// The names are stored without dots, so {"a", "b"} becomes ".a.b".
std::string FieldNode::String() const { return "." + Join(ident, "."); }

std::string ChainNode::String() const {
  std::string s = node->type == NodeType::kPipe ? "(" + node->String() + ")" : node->String();
  for (const std::string& f : field) s += "." + f;
  return s;
}

// A full form reads "$i, $x := .a | f"; without declarations only the commands appear.
std::string PipeNode::String() const {
  std::string s;
  if (!decl.empty()) {
    for (size_t i = 0; i < decl.size(); i++) {
      if (i) s += ", ";
      s += decl[i]->String();
    }
    s += is_assign ? " = " : " := ";
  }
  for (size_t i = 0; i < cmds.size(); i++) {
    if (i) s += " | ";
    s += cmds[i]->String();
  }
  return s;
}

std::string CommandNode::String() const {
  std::string s;
  for (size_t i = 0; i < args.size(); i++) {
    if (i) s += " ";
    if (args[i]->type == NodeType::kPipe)
      s += "(" + args[i]->String() + ")";
    else
      s += args[i]->String();
  }
  return s;
}

std::string BranchNode::String() const {
  const char* name = type == NodeType::kIf ? "if" : type == NodeType::kRange ? "range" : "with";
  std::string s = std::string("{{") + name + " " + pipe->String() + "}}" + list->String();
  // A null else_list means no else branch, while an empty list still prints "{{else}}".
  if (else_list) s += "{{else}}" + else_list->String();
  return s + "{{end}}";
}

std::string TemplateNode::String() const {
  std::string s = "{{template " + base::Quote(name);
  if (pipe) s += " " + pipe->String();
  return s + "}}";
}

std::string MarkerNode::String() const {
  switch (type) {
    case NodeType::kBreak:
      return "{{break}}";
    case NodeType::kContinue:
      return "{{continue}}";
    case NodeType::kElse:
      return "{{else}}";
    // Reached by kEnd, the remaining marker type.
    default:
      return "{{end}}";
  }
}

}  // namespace tmpl
