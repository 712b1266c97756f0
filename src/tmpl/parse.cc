// A recursive-descent parser over the token list of lex.h. Errors unwind the parse as a
// ParseError thrown and caught inside this file only; callers see a base::Result.
#include "tmpl/parse.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/format.h"
#include "tmpl/functions.h"
#include "tmpl/lex.h"
#include "tmpl/limits.h"
#include "tmpl/literal.h"

namespace tmpl {

struct ParseError {
  // Already holds the template name and line that Error puts in front; Program::Parse returns it
  // unchanged.
  std::string message;
};

// Builds the trees with roughly one method per construct, all of them reading items_ through one
// shared cursor. A Parser serves a single Run: a throw leaves vars_, depth_ and range_depth_ as
// they were at that moment, which does not matter because the object dies with the parse.
class Parser {
 public:
  Parser(Program* program, std::vector<Item> items) : program_(program), items_(std::move(items)) {}

  // Parses the whole source into the program's trees.
  void Run() {
    auto tree = std::make_unique<Tree>();
    tree->name = program_->name_;
    // "$" is declared from the start, so UseVar accepts {{ $ }} without a declaration.
    vars_ = {"$"};
    tree->root = std::make_unique<ListNode>(Peek().pos);
    while (Peek().type != ItemType::kEOF) {
      if (Peek().type == ItemType::kLeftDelim) {
        // It takes two items, the delimiter and the keyword, to tell a definition from other
        // actions. When it is no definition the cursor returns to the delimiter, and at_end_ is
        // cleared as well because the lookahead may have read the last item.
        size_t delim = index_;
        Next();
        // Definitions are accepted at the top level only: inside a body, Action has no case for
        // the keyword and the pipeline refuses it.
        if (NextNonSpace().type == ItemType::kDefine) {
          ParseDefinition();
          continue;
        }
        index_ = delim;
        at_end_ = false;
      }
      NodePtr n = TextOrAction();
      // A body consumes the marker that closes it, so a marker that arrives here closes nothing.
      if (n->type == NodeType::kEnd || n->type == NodeType::kElse) {
        Errorf("unexpected %s", n->String());
      }
      tree->root->nodes.push_back(std::move(n));
    }
    // The main tree is added after the definitions. A definition with the program's own name
    // therefore wins over a blank main text, is replaced if it is blank itself, and is an error
    // when both have content.
    Add(std::move(tree));
  }

 private:
  // The line is that of the furthest item looked at, even if the cursor has backed up since. msg
  // is passed as an argument and not as the format, so a percent sign quoted from the template is
  // printed as it stands.
  [[noreturn]] void Error(std::string msg) {
    throw ParseError{
        base::Format("template: %s:%d: %s", program_->name_, items_[furthest_].line, msg)};
  }
  template <typename... Args>
  [[noreturn]] void Errorf(std::string_view format, const Args&... args) {
    Error(base::Format(format, args...));
  }

  // On the last item the cursor stays where it is, so further calls return that item again. With
  // three items, reading item 2 leaves index_ at 2 and sets at_end_ instead.
  const Item& Next() {
    const Item& it = items_[index_];
    if (index_ > furthest_) furthest_ = index_;
    if (index_ + 1 < items_.size())
      index_++;
    else
      at_end_ = true;
    return it;
  }
  // Undoes one Next. Reading the last item did not move index_, so only the flag is cleared then;
  // a decrement would go back one item too far.
  void Backup() {
    if (at_end_)
      at_end_ = false;
    else
      index_--;
  }
  const Item& Peek() {
    if (index_ > furthest_) furthest_ = index_;
    return items_[index_];
  }
  const Item& NextNonSpace() {
    for (;;) {
      const Item& it = Next();
      if (it.type != ItemType::kSpace) return it;
    }
  }
  // Only the final step is undone, so spaces in front of the returned item stay consumed. A caller
  // that needs them again must save index_ first, as Pipeline does.
  const Item& PeekNonSpace() {
    const Item& it = NextNonSpace();
    Backup();
    return it;
  }
  const Item& Expect(ItemType t, const char* context) {
    const Item& it = NextNonSpace();
    if (it.type != t) Unexpected(it, context);
    return it;
  }
  // A kError item carries its own message in val, which replaces the generic wording. If the
  // action began on another line, that line is added.
  [[noreturn]] void Unexpected(const Item& it, std::string_view context) {
    if (it.type == ItemType::kError) {
      std::string extra;
      if (action_line_ != 0 && action_line_ != it.line) {
        extra = base::Format(" in action started at %s:%d", program_->name_, action_line_);
        // "unclosed action" followed by " in action started at" would say "action" twice; dropping
        // the first 10 characters of the suffix leaves "unclosed action started at NAME:LINE".
        if (it.val.ends_with(" action"))
          extra = extra.substr(std::string_view(" in action").size());
      }
      Error(it.val + extra);
    }
    Errorf("unexpected %s in %s", ItemString(it), context);
  }

  // Guards recursion: nested control structures, parentheses and definitions.
  struct DepthGuard {
    explicit DepthGuard(Parser* p) : p(p) {
      // A depth of exactly kMaxDepth is allowed. When the constructor throws, the destructor does
      // not run and depth_ stays one too high, which has no effect because the parse ends there.
      if (++p->depth_ > kMaxDepth) p->Errorf("max expression depth exceeded (%d)", kMaxDepth);
    }
    ~DepthGuard() { p->depth_--; }
    Parser* p;
  };

  // A missing or blank tree gives way to the new one, a blank newcomer is dropped without an
  // error, and two trees with content under one name are refused.
  void Add(std::unique_ptr<Tree> tree) {
    auto it = program_->trees_.find(tree->name);
    if (it == program_->trees_.end() || IsEmptyTree(it->second->root.get())) {
      // std::move is only a cast here, so tree->name can still be read for the key; ownership
      // passes in the assignment itself.
      program_->trees_[tree->name] = std::move(tree);
      return;
    }
    if (!IsEmptyTree(tree->root.get())) {
      Errorf("template: multiple definition of template %q", tree->name);
    }
  }

  // Blank means nothing but comments and white space; a list without nodes is blank too. An action
  // counts as content even if it would print nothing.
  static bool IsEmptyTree(const Node* n) {
    switch (n->type) {
      case NodeType::kComment:
        return true;
      case NodeType::kList:
        for (const NodePtr& c : static_cast<const ListNode*>(n)->nodes) {
          if (!IsEmptyTree(c.get())) return false;
        }
        return true;
      case NodeType::kText: {
        const std::string& t = static_cast<const TextNode*>(n)->text;
        return t.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
      }
      default:
        return false;
    }
  }

  std::string Unquote(const Item& it) {
    base::Result<std::string> s = UnquoteString(it.val);
    if (!s.ok()) Error(s.error().text());
    return std::move(s).value();
  }

  // The body of {{define "name"}} ... {{end}}, a tree of its own.
  void ParseDefinition() {
    DepthGuard guard(this);
    const Item& name = NextNonSpace();
    if (name.type != ItemType::kString && name.type != ItemType::kRawString) {
      Unexpected(name, "define clause");
    }
    auto tree = std::make_unique<Tree>();
    tree->name = Unquote(name);
    Expect(ItemType::kRightDelim, "define clause");
    // The body gets a scope of its own in which only "$" is known. range_depth_ needs no such
    // saving, since definitions are parsed only from Run, where it is 0.
    std::vector<std::string> saved = std::move(vars_);
    vars_ = {"$"};
    NodePtr end;
    tree->root = ItemList(&end);
    if (end->type != NodeType::kEnd) Errorf("unexpected %s in define clause", end->String());
    vars_ = std::move(saved);
    Add(std::move(tree));
  }

  // Reads nodes up to {{end}} or {{else}} and hands that marker over through *end instead of
  // adding it to the list. Running out of input throws, so after a return *end is set and callers
  // may dereference it.
  std::unique_ptr<ListNode> ItemList(NodePtr* end) {
    auto list = std::make_unique<ListNode>(PeekNonSpace().pos);
    while (PeekNonSpace().type != ItemType::kEOF) {
      NodePtr n = TextOrAction();
      if (n->type == NodeType::kEnd || n->type == NodeType::kElse) {
        *end = std::move(n);
        return list;
      }
      list->nodes.push_back(std::move(n));
    }
    Error("unexpected EOF");
  }

  NodePtr TextOrAction() {
    const Item& it = NextNonSpace();
    switch (it.type) {
      case ItemType::kText:
        return std::make_unique<TextNode>(it.pos, it.val);
      case ItemType::kLeftDelim: {
        // Bodies are parsed inside Action, so nested actions overwrite action_line_. Restoring it
        // brings back the line of the enclosing action, or 0 at the top level.
        int saved = action_line_;
        action_line_ = it.line;
        NodePtr n = Action();
        action_line_ = saved;
        return n;
      }
      case ItemType::kComment:
        return std::make_unique<CommentNode>(it.pos, it.val);
      default:
        Unexpected(it, "input");
    }
  }

  NodePtr Action() {
    const Item& it = NextNonSpace();
    switch (it.type) {
      case ItemType::kBlock:
        return BlockControl();
      case ItemType::kBreak:
        return LoopControl(it, NodeType::kBreak, "{{break}}");
      case ItemType::kContinue:
        return LoopControl(it, NodeType::kContinue, "{{continue}}");
      case ItemType::kElse:
        return ElseControl();
      case ItemType::kEnd:
        return std::make_unique<MarkerNode>(NodeType::kEnd,
                                            Expect(ItemType::kRightDelim, "end").pos);
      case ItemType::kIf:
        return Control(NodeType::kIf, "if");
      case ItemType::kRange:
        return Control(NodeType::kRange, "range");
      case ItemType::kTemplate:
        return TemplateControl();
      case ItemType::kWith:
        return Control(NodeType::kWith, "with");
      default:
        break;
    }
    // The item read above already belongs to the pipeline, so it is put back before its position
    // is taken.
    Backup();
    const Item& start = Peek();
    size_t pos = start.pos;
    int line = start.line;
    // Variables declared here live until the enclosing "end".
    return std::make_unique<ActionNode>(pos, line, Pipeline("command", ItemType::kRightDelim));
  }

  NodePtr LoopControl(const Item& it, NodeType type, const char* name) {
    size_t pos = it.pos;
    const Item& next = NextNonSpace();
    if (next.type != ItemType::kRightDelim) Unexpected(next, name);
    // Only range bodies raise range_depth_, so a {{break}} in an {{if}} within a {{range}} is
    // accepted.
    if (range_depth_ == 0) Errorf("%s outside {{range}}", name);
    return std::make_unique<MarkerNode>(type, pos);
  }

  NodePtr ElseControl() {
    // The peek also drops the space after "else", which lets Control find the keyword with a plain
    // Peek.
    const Item& peek = PeekNonSpace();
    // "{{else if ...}}" and "{{else with ...}}" leave the keyword for the caller.
    if (peek.type == ItemType::kIf || peek.type == ItemType::kWith) {
      return std::make_unique<MarkerNode>(NodeType::kElse, peek.pos);
    }
    return std::make_unique<MarkerNode>(NodeType::kElse, Expect(ItemType::kRightDelim, "else").pos);
  }

  // if, range and with: the pipeline, the body and an optional else part, with the
  // variables of the pipeline and the body dropped at the end.
  NodePtr Control(NodeType type, const char* context) {
    DepthGuard guard(this);
    // Taken before the pipeline is parsed, so a variable declared there is visible in the body and
    // the else part and goes out of scope together with theirs.
    size_t marks = vars_.size();
    std::unique_ptr<PipeNode> pipe = Pipeline(context, ItemType::kRightDelim);
    auto node = std::make_unique<BranchNode>(type, pipe->pos, pipe->line);
    // Raised for the body alone. In the else part of a range, {{break}} needs another range
    // further out.
    if (type == NodeType::kRange) range_depth_++;
    NodePtr next;
    node->list = ItemList(&next);
    if (type == NodeType::kRange) range_depth_--;
    if (next->type == NodeType::kElse) {
      // The keyword has to match the kind of branch. In "{{if a}}{{else with b}}" it stays unread,
      // and TextOrAction then refuses it.
      if ((type == NodeType::kIf && Peek().type == ItemType::kIf) ||
          (type == NodeType::kWith && Peek().type == ItemType::kWith)) {
        // "{{else if b}}...{{end}}" reads as "{{else}}{{if b}}...{{end}}{{end}}".
        Next();
        node->else_list = std::make_unique<ListNode>(next->pos);
        // The inner call consumes the one {{end}} that closes the whole chain. The outer guard is
        // still alive, so each "else if" adds one to the depth: with a kMaxDepth of 100, a chain
        // of 101 conditions fails.
        node->else_list->nodes.push_back(Control(type, context));
      } else {
        node->else_list = ItemList(&next);
        if (next->type != NodeType::kEnd) Errorf("expected end; found %s", next->String());
      }
    }
    node->pipe = std::move(pipe);
    vars_.resize(marks);
    return node;
  }

  std::string TemplateName(const Item& it, const char* context) {
    if (it.type != ItemType::kString && it.type != ItemType::kRawString) Unexpected(it, context);
    return Unquote(it);
  }

  NodePtr BlockControl() {
    DepthGuard guard(this);
    const Item& token = NextNonSpace();
    size_t pos = token.pos;
    int line = token.line;
    std::string name = TemplateName(token, "block clause");
    // Parsed before vars_ is swapped, because the argument may use the variables around the block
    // while the body may not.
    std::unique_ptr<PipeNode> pipe = Pipeline("block clause", ItemType::kRightDelim);
    auto tree = std::make_unique<Tree>();
    tree->name = name;
    std::vector<std::string> saved = std::move(vars_);
    vars_ = {"$"};
    int saved_range = range_depth_;
    // The body becomes a separate tree, so a {{break}} in it cannot refer to a range around the
    // block.
    range_depth_ = 0;
    NodePtr end;
    tree->root = ItemList(&end);
    if (end->type != NodeType::kEnd) Errorf("unexpected %s in block clause", end->String());
    range_depth_ = saved_range;
    vars_ = std::move(saved);
    Add(std::move(tree));
    return std::make_unique<TemplateNode>(pos, line, name, std::move(pipe));
  }

  NodePtr TemplateControl() {
    const Item& token = NextNonSpace();
    size_t pos = token.pos;
    int line = token.line;
    std::string name = TemplateName(token, "template clause");
    // Stays null when no argument is given, as in {{template "T"}}. The name is not looked up
    // here, so its definition may come later in the source.
    std::unique_ptr<PipeNode> pipe;
    if (NextNonSpace().type != ItemType::kRightDelim) {
      Backup();
      pipe = Pipeline("template clause", ItemType::kRightDelim);
    }
    return std::make_unique<TemplateNode>(pos, line, name, std::move(pipe));
  }

  // Parses the optional declarations, then commands separated by "|", and consumes the closing
  // item `end`. A ")" therefore closes only a pipeline that was opened by "(".
  std::unique_ptr<PipeNode> Pipeline(const char* context, ItemType end) {
    const Item& first = PeekNonSpace();
    auto pipe = std::make_unique<PipeNode>(first.pos, first.line);
    std::string_view ctx = context;
  decls:
    if (PeekNonSpace().type == ItemType::kVariable) {
      // A variable opens either a declaration or an operand, and only the next item that is no
      // space tells which. The saved index also brings back the space between them: in "$x 1" a
      // single Backup would reach that space, not "$x".
      size_t before = index_;
      const Item& v = Next();
      const Item& next = PeekNonSpace();
      if (next.type == ItemType::kAssign || next.type == ItemType::kDeclare) {
        pipe->is_assign = next.type == ItemType::kAssign;
        NextNonSpace();
        pipe->decl.push_back(
            std::make_unique<VariableNode>(v.pos, std::vector<std::string>{v.val}));
        vars_.push_back(v.val);
      } else if (next.type == ItemType::kChar && next.val == ",") {
        NextNonSpace();
        pipe->decl.push_back(
            std::make_unique<VariableNode>(v.pos, std::vector<std::string>{v.val}));
        vars_.push_back(v.val);
        // For "$i, $v := x" the first pass stores $i, finds one declaration and jumps back for $v.
        // A second comma finds two and fails, as does a comma outside range.
        if (ctx == "range" && pipe->decl.size() < 2) {
          ItemType t = PeekNonSpace().type;
          // Closing items are let through so that "{{range $i,}}" ends in CheckPipeline with
          // "missing value for range".
          if (t == ItemType::kVariable || t == ItemType::kRightDelim ||
              t == ItemType::kRightParen) {
            goto decls;
          }
          Error("range can only initialize variables");
        }
        Errorf("too many declarations in %s", context);
      } else {
        index_ = before;
        at_end_ = false;
      }
    }
    for (;;) {
      const Item& it = NextNonSpace();
      if (it.type == end) {
        CheckPipeline(*pipe, context);
        return pipe;
      }
      switch (it.type) {
        case ItemType::kBool:
        case ItemType::kCharConstant:
        case ItemType::kComplex:
        case ItemType::kDot:
        case ItemType::kField:
        case ItemType::kIdentifier:
        case ItemType::kNumber:
        case ItemType::kNil:
        case ItemType::kRawString:
        case ItemType::kString:
        case ItemType::kVariable:
        case ItemType::kLeftParen:
          Backup();
          pipe->cmds.push_back(Command());
          break;
        default:
          Unexpected(it, context);
      }
    }
  }

  void CheckPipeline(const PipeNode& pipe, const char* context) {
    if (pipe.cmds.empty()) Errorf("missing value for %s", context);
    for (size_t i = 1; i < pipe.cmds.size(); i++) {
      // A later stage receives the previous result as its last argument, so a literal cannot stand
      // there. Stages are counted from 1: for a literal right after the first "|", i is 1 and the
      // message says stage 2. args[0] exists because Command refuses an empty command.
      switch (pipe.cmds[i]->args[0]->type) {
        case NodeType::kBool:
        case NodeType::kDot:
        case NodeType::kNil:
        case NodeType::kNumber:
        case NodeType::kString:
          Errorf("non executable command in pipeline stage %d", i + 1);
        default:
          break;
      }
    }
  }

  // Operands must be separated by spaces. A closing item is put back for Pipeline, while "|" is
  // consumed. In ".X | f" the space after .X starts another round, Operand returns null at "|",
  // and reading the "|" ends the command.
  std::unique_ptr<CommandNode> Command() {
    auto cmd = std::make_unique<CommandNode>(PeekNonSpace().pos);
    for (;;) {
      PeekNonSpace();
      NodePtr operand = Operand();
      if (operand) cmd->args.push_back(std::move(operand));
      const Item& it = Next();
      if (it.type == ItemType::kSpace) continue;
      if (it.type == ItemType::kRightDelim || it.type == ItemType::kRightParen) {
        Backup();
      } else if (it.type != ItemType::kPipe) {
        Unexpected(it, "operand");
      }
      break;
    }
    if (cmd->args.empty()) Error("empty command");
    return cmd;
  }

  NodePtr Operand() {
    NodePtr node = Term();
    if (!node) return nullptr;
    // A field belongs to the term only if no space comes between: "$x.A" is one operand, "$x .A"
    // is two.
    if (Peek().type == ItemType::kField) {
      auto chain = std::make_unique<ChainNode>(Peek().pos, nullptr);
      while (Peek().type == ItemType::kField) {
        // A field token is ".Name" (or ".A.B" split by the lexer into ".A" and ".B").
        chain->field.push_back(Next().val.substr(1));
      }
      // Fields and variables absorb the trailing names, so $x.RoleName becomes {"$x", "RoleName"}.
      // The node takes the position of the first trailing field, which makes an error about
      // .RoleName.X point at .X.
      switch (node->type) {
        case NodeType::kField: {
          auto* f = static_cast<FieldNode*>(node.get());
          std::vector<std::string> ident = f->ident;
          ident.insert(ident.end(), chain->field.begin(), chain->field.end());
          return std::make_unique<FieldNode>(chain->pos, std::move(ident));
        }
        case NodeType::kVariable: {
          auto* v = static_cast<VariableNode*>(node.get());
          std::vector<std::string> ident = v->ident;
          ident.insert(ident.end(), chain->field.begin(), chain->field.end());
          return std::make_unique<VariableNode>(chain->pos, std::move(ident));
        }
        case NodeType::kBool:
        case NodeType::kString:
        case NodeType::kNumber:
        case NodeType::kNil:
        case NodeType::kDot:
          Errorf("unexpected . after term %q", node->String());
        default:
          // Other terms, such as a parenthesized pipeline, have no path to extend and are wrapped
          // instead.
          chain->node = std::move(node);
          return chain;
      }
    }
    return node;
  }

  NodePtr Term() {
    const Item& it = NextNonSpace();
    switch (it.type) {
      case ItemType::kIdentifier: {
        // Looked up while parsing, so an unknown function fails before anything is rendered.
        const Function* fn = FindFunction(it.val);
        if (fn == nullptr) Errorf("function %q not defined", it.val);
        return std::make_unique<IdentifierNode>(it.pos, it.val, fn);
      }
      case ItemType::kDot:
        return std::make_unique<DotNode>(it.pos);
      case ItemType::kNil:
        return std::make_unique<NilNode>(it.pos);
      case ItemType::kVariable:
        return UseVar(it);
      case ItemType::kField:
        return std::make_unique<FieldNode>(it.pos, SplitField(it.val));
      case ItemType::kBool:
        return std::make_unique<BoolNode>(it.pos, it.val == "true");
      case ItemType::kCharConstant:
      case ItemType::kComplex:
      case ItemType::kNumber: {
        auto n = std::make_unique<NumberNode>(it.pos, it.val);
        base::Status st = ParseNumber(it.val, it.type == ItemType::kCharConstant,
                                      it.type == ItemType::kComplex, n.get());
        if (!st.ok()) Error(st.error().text());
        return n;
      }
      case ItemType::kLeftParen: {
        DepthGuard guard(this);
        return Pipeline("parenthesized pipeline", ItemType::kRightParen);
      }
      case ItemType::kString:
      case ItemType::kRawString:
        return std::make_unique<StringNode>(it.pos, it.val, Unquote(it));
      default:
        // Not an error at this level: the item is put back, and null tells Command that no operand
        // starts here.
        Backup();
        return nullptr;
    }
  }

  // ".A.B" gives {"A", "B"}. The leading dot is removed without a check, so v must not be empty.
  static std::vector<std::string> SplitField(std::string_view v) {
    std::vector<std::string> parts;
    v.remove_prefix(1);
    for (;;) {
      size_t dot = v.find('.');
      parts.emplace_back(v.substr(0, dot));
      if (dot == std::string_view::npos) return parts;
      v.remove_prefix(dot + 1);
    }
  }

  NodePtr UseVar(const Item& it) {
    std::vector<std::string> ident = {it.val};
    for (const std::string& name : vars_) {
      if (name == it.val) return std::make_unique<VariableNode>(it.pos, std::move(ident));
    }
    Errorf("undefined variable %q", it.val);
  }

  Program* program_;
  // Not resized after construction, so Item references from Next and Peek stay valid while the
  // cursor moves on.
  std::vector<Item> items_;
  size_t index_ = 0;
  // Highest index looked at; Backup and rewinds do not lower it.
  size_t furthest_ = 0;
  bool at_end_ = false;
  int action_line_ = 0;
  int range_depth_ = 0;
  int depth_ = 0;
  // Names in scope, innermost last. One name can occur twice, since "$n := 1" and "$n = 2" both
  // push it; scopes are closed by count, not by name.
  std::vector<std::string> vars_;
};

base::Result<std::shared_ptr<const Program>> Program::Parse(std::string name, std::string text) {
  auto program = std::make_shared<Program>();
  program->name_ = std::move(name);
  program->text_ = std::move(text);
  try {
    // The source was moved into the program above, so the lexer has to read it from there.
    Parser(program.get(), Lex(program->text_)).Run();
  } catch (const ParseError& e) {
    // The half-filled program is dropped on this path. Exceptions of other types pass through to
    // the caller.
    return base::Error::New(e.message);
  }
  return std::shared_ptr<const Program>(std::move(program));
}

// The returned pointer belongs to the Program and is valid only while that lives.
const Tree* Program::Lookup(std::string_view name) const {
  auto it = trees_.find(name);
  return it == trees_.end() ? nullptr : it->second.get();
}

}  // namespace tmpl
