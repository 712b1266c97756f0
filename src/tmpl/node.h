// The parse tree of a template: text, actions, control structures and the pipelines inside
// them. Trees are built once by the parser and then only read, so any number of threads may
// execute one tree at the same time.
#ifndef TMPL_NODE_H_
#define TMPL_NODE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tmpl {

struct Function;

enum class NodeType {
  kText,
  kComment,
  kAction,
  kIf,
  kRange,
  kWith,
  kTemplate,
  kBreak,
  kContinue,
  kList,
  kPipe,
  kCommand,
  kIdentifier,
  kVariable,
  kDot,
  kNil,
  kField,
  kChain,
  kBool,
  kNumber,
  kString,
  kElse,
  kEnd,
};

// Every node knows its byte offset in the source, for error messages.
struct Node {
  Node(NodeType t, size_t p) : type(t), pos(p) {}
  virtual ~Node() = default;
  // The node as template source, the form error messages quote.
  virtual std::string String() const = 0;

  NodeType type;
  size_t pos;
};

using NodePtr = std::unique_ptr<Node>;

struct ListNode : Node {
  explicit ListNode(size_t p) : Node(NodeType::kList, p) {}
  std::string String() const override;
  std::vector<NodePtr> nodes;
};

struct TextNode : Node {
  TextNode(size_t p, std::string t) : Node(NodeType::kText, p), text(std::move(t)) {}
  std::string String() const override { return text; }
  std::string text;
};

struct CommentNode : Node {
  CommentNode(size_t p, std::string t) : Node(NodeType::kComment, p), text(std::move(t)) {}
  std::string String() const override { return "{{" + text + "}}"; }
  std::string text;
};

struct VariableNode : Node {
  VariableNode(size_t p, std::vector<std::string> i)
      : Node(NodeType::kVariable, p), ident(std::move(i)) {}
  std::string String() const override;
  std::vector<std::string> ident;  // "$x", then field names
};

struct CommandNode;

struct PipeNode : Node {
  PipeNode(size_t p, int l) : Node(NodeType::kPipe, p), line(l) {}
  std::string String() const override;
  int line;
  bool is_assign = false;
  std::vector<std::unique_ptr<VariableNode>> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
};

struct CommandNode : Node {
  explicit CommandNode(size_t p) : Node(NodeType::kCommand, p) {}
  std::string String() const override;
  std::vector<NodePtr> args;
};

struct ActionNode : Node {
  ActionNode(size_t p, int l, std::unique_ptr<PipeNode> pi)
      : Node(NodeType::kAction, p), line(l), pipe(std::move(pi)) {}
  std::string String() const override { return "{{" + pipe->String() + "}}"; }
  int line;
  std::unique_ptr<PipeNode> pipe;
};

struct IdentifierNode : Node {
  IdentifierNode(size_t p, std::string i, const Function* f)
      : Node(NodeType::kIdentifier, p), ident(std::move(i)), fn(f) {}
  std::string String() const override { return ident; }
  std::string ident;
  const Function* fn;
};

struct DotNode : Node {
  explicit DotNode(size_t p) : Node(NodeType::kDot, p) {}
  std::string String() const override { return "."; }
};

struct NilNode : Node {
  explicit NilNode(size_t p) : Node(NodeType::kNil, p) {}
  std::string String() const override { return "nil"; }
};

struct FieldNode : Node {
  FieldNode(size_t p, std::vector<std::string> i)
      : Node(NodeType::kField, p), ident(std::move(i)) {}
  std::string String() const override;
  std::vector<std::string> ident;
};

struct ChainNode : Node {
  ChainNode(size_t p, NodePtr n) : Node(NodeType::kChain, p), node(std::move(n)) {}
  std::string String() const override;
  NodePtr node;
  std::vector<std::string> field;
};

struct BoolNode : Node {
  BoolNode(size_t p, bool v) : Node(NodeType::kBool, p), value(v) {}
  std::string String() const override { return value ? "true" : "false"; }
  bool value;
};

struct NumberNode : Node {
  NumberNode(size_t p, std::string t) : Node(NodeType::kNumber, p), text(std::move(t)) {}
  std::string String() const override { return text; }
  bool is_int = false;
  bool is_uint = false;
  bool is_float = false;
  int64_t int_value = 0;
  uint64_t uint_value = 0;
  double float_value = 0;
  std::string text;
};

struct StringNode : Node {
  StringNode(size_t p, std::string q, std::string t)
      : Node(NodeType::kString, p), quoted(std::move(q)), text(std::move(t)) {}
  std::string String() const override { return quoted; }
  std::string quoted;
  std::string text;
};

// if, range and with share one shape.
struct BranchNode : Node {
  BranchNode(NodeType t, size_t p, int l) : Node(t, p), line(l) {}
  std::string String() const override;
  int line;
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> else_list;  // may be null
};

struct TemplateNode : Node {
  TemplateNode(size_t p, int l, std::string n, std::unique_ptr<PipeNode> pi)
      : Node(NodeType::kTemplate, p), line(l), name(std::move(n)), pipe(std::move(pi)) {}
  std::string String() const override;
  int line;
  std::string name;
  std::unique_ptr<PipeNode> pipe;  // may be null
};

// break, continue, and the transient else and end markers of the parser.
struct MarkerNode : Node {
  MarkerNode(NodeType t, size_t p) : Node(t, p) {}
  std::string String() const override;
};

}  // namespace tmpl

#endif  // TMPL_NODE_H_
