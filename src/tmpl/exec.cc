// The tree walker. A failure unwinds the walk as an ExecAbort thrown and caught inside this
// file only; callers see a base::Result.
#include "tmpl/exec.h"

#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"
#include "tmpl/functions.h"
#include "tmpl/limits.h"
#include "tmpl/value.h"

namespace tmpl {
namespace {

// Holds the finished error, position prefix included, so the catch in Execute has nothing to add.
struct ExecAbort {
  base::Error error;
};

// How a walk ended: normally, or at a {{break}} / {{continue}} for the enclosing range.
enum class Flow { kNormal, kBreak, kContinue };

std::string_view ParamTypeName(Param p) {
  switch (p) {
    case Param::kAny:
      return "reflect.Value";
    case Param::kIface:
      return "interface {}";
    case Param::kString:
      return "string";
    case Param::kInt:
      return "int";
  }
  return "";
}

// Text for a value shown directly by an action or quoted in an error. Nil appears as "<no value>"
// here, whereas the print functions write "<nil>".
std::string Printed(const Value& v) {
  std::string s;
  AppendValue(&s, v, "<no value>");
  return s;
}

// The mutable state of one rendering: output so far, visible variables, current position and work
// spent. An abort may leave it half updated, which is harmless because Execute discards the
// object.
class State {
 public:
  // Keeps a reference to the program and a pointer to the data, so both must outlive the State.
  State(const Program& program, const UsernameMetadata& data)
      : program_(program), data_(Value::Data(&data)) {}

  // Call once: the output is moved out at the end. "$" goes to the bottom of the variable stack,
  // so it is found from every scope of the main template.
  std::string Run(const Tree& tree) {
    tree_ = &tree;
    vars_.push_back({"$", data_});
    Walk(data_, tree.root.get());
    return std::move(out_);
  }

 private:
  struct Variable {
    // Views a name stored in the parse tree, or the literal "$", so it is valid as long as the
    // program is.
    std::string_view name;
    Value value;
  };

  // "template: template:LINE:COL: executing "NAME" at <NODE>: " for the current node.
  std::string Prefix() {
    if (node_ == nullptr) return base::Format("template: %s: ", tree_->name);
    // Position is derived from the text before the node. For "ab\ncd" and position 5, the newline
    // is at 2, so the column is 5 - 3 = 2, counted from zero in bytes, and the line is 2.
    std::string_view text = std::string_view(program_.text()).substr(0, node_->pos);
    size_t nl = text.rfind('\n');
    size_t col = nl == std::string_view::npos ? node_->pos : node_->pos - (nl + 1);
    size_t line = 1;
    for (char c : text) line += c == '\n';
    std::string context = node_->String();
    // Keeps at most 20 whole runes of the node's text; counting runes avoids cutting a multi-byte
    // character. The dots are added just when something was left out.
    size_t runes = 0, cut = 0;
    for (; cut < context.size() && runes < 20; runes++) {
      size_t n;
      base::DecodeRune(std::string_view(context).substr(cut), &n);
      cut += n;
    }
    if (cut < context.size()) context = context.substr(0, cut) + "...";
    return base::Format("template: %s:%d:%d: executing %q at <%s>: ", program_.name(), line, col,
                        tree_->name, context);
  }
  // Leaves by exception, which is why value-returning methods may end in a call to it. The
  // position reported is the node last given to At.
  template <typename... Args>
  [[noreturn]] void Errorf(std::string_view format, const Args&... args) {
    throw ExecAbort{base::Error::New(Prefix() + base::Format(format, args...))};
  }
  // Evaluating a child moves this position, so callers set it again before doing anything that
  // could fail on behalf of the parent.
  void At(const Node* n) { node_ = n; }
  void Step() {
    if (!budget_.Charge(1)) Errorf("rendering exceeds the work limit of %d steps", kMaxWork);
  }

  // Tests before appending, so out_ itself never grows past the limit.
  void Write(std::string_view s) {
    if (out_.size() + s.size() > kMaxOutput)
      Errorf("output exceeds the limit of %d bytes", kMaxOutput);
    out_.append(s);
  }

  // Counts the executor's recursion for as long as it lives.
  struct NestingGuard {
    // If this throws, the destructor does not run and the count stays raised; the abort ends the
    // rendering, so nobody reads it again.
    explicit NestingGuard(State* s) : s(s) {
      if (++s->nesting_ > kMaxExecNesting)
        s->Errorf("exceeded maximum nesting depth (%d)", kMaxExecNesting);
    }
    ~NestingGuard() { s->nesting_--; }
    State* s;
  };

  // Renders one node with `dot` as the current value. The returned Flow lets a break or continue
  // travel up through lists and branches to the nearest range.
  Flow Walk(const Value& dot, const Node* node) {
    At(node);
    Step();
    NestingGuard guard(this);
    switch (node->type) {
      case NodeType::kAction: {
        auto* a = static_cast<const ActionNode*>(node);
        Value v = EvalPipeline(dot, a->pipe.get());
        // An action that declares or assigns a variable prints nothing.
        if (a->pipe->decl.empty()) {
          // The pipeline moved the position; an output limit error should point at the action.
          At(node);
          if (v.kind == Value::Kind::kString)
            Write(v.s);
          else
            Write(Printed(v));
        }
        return Flow::kNormal;
      }
      case NodeType::kBreak:
        return Flow::kBreak;
      case NodeType::kContinue:
        return Flow::kContinue;
      case NodeType::kComment:
        return Flow::kNormal;
      case NodeType::kIf:
      case NodeType::kWith:
        return WalkIfOrWith(dot, static_cast<const BranchNode*>(node));
      case NodeType::kList:
        for (const NodePtr& n : static_cast<const ListNode*>(node)->nodes) {
          Flow f = Walk(dot, n.get());
          // Skips the rest of the list and passes the signal upward.
          if (f != Flow::kNormal) return f;
        }
        return Flow::kNormal;
      case NodeType::kRange:
        WalkRange(dot, static_cast<const BranchNode*>(node));
        return Flow::kNormal;
      case NodeType::kTemplate:
        WalkTemplate(dot, static_cast<const TemplateNode*>(node));
        return Flow::kNormal;
      case NodeType::kText:
        Write(static_cast<const TextNode*>(node)->text);
        return Flow::kNormal;
      default:
        Errorf("unknown node: %s", node->String());
    }
  }

  // The mark is taken before the pipeline runs, so a variable declared in the condition is visible
  // in both branches and gone afterwards. The else branch keeps the outer dot, even for "with".
  Flow WalkIfOrWith(const Value& dot, const BranchNode* b) {
    size_t mark = vars_.size();
    Value v = EvalPipeline(dot, b->pipe.get());
    Flow f = Flow::kNormal;
    if (IsTrue(v)) {
      f = Walk(b->type == NodeType::kWith ? v : dot, b->list.get());
    } else if (b->else_list) {
      f = Walk(dot, b->else_list.get());
    }
    vars_.resize(mark);
    return f;
  }

  // Two stack marks are used: `mark` removes everything at the end, while `body_mark` keeps the
  // loop variable between iterations. A range over 3 runs the body with 0, 1 and 2.
  void WalkRange(const Value& dot, const BranchNode* r) {
    At(r);
    size_t mark = vars_.size();
    Value v = EvalPipeline(dot, r->pipe.get());
    size_t body_mark = vars_.size();
    const auto& decl = r->pipe->decl;
    if (v.kind == Value::Kind::kInt || v.kind == Value::Kind::kUint8) {
      if (decl.size() > 1)
        Errorf("can't use %s to iterate over more than one variable", Printed(v));
      bool ran = false;
      for (int64_t i = 0; i < v.i; i++) {
        ran = true;
        // The counter belongs to the whole rendering, not this loop: an outer range of 10 around
        // an inner range of 10 counts 10 + 100 = 110.
        if (++budget_.iterations > kMaxRangeIterations) {
          // The previous pass through the body left the position on one of its nodes.
          At(r);
          Errorf("range exceeds the limit of %d iterations", kMaxRangeIterations);
        }
        Value elem =
            v.kind == Value::Kind::kInt ? Value::Int(i) : Value::Byte(static_cast<uint8_t>(i));
        if (!decl.empty()) {
          // Assignment looks for an existing variable. A declaration was pushed last by
          // EvalPipeline, so it is the top of the stack and is overwritten in place.
          if (r->pipe->is_assign)
            SetVar(decl[0]->ident[0], elem);
          else
            vars_[vars_.size() - 1].value = elem;
        }
        Flow f = Walk(elem, r->list.get());
        // Drops what the body declared, so each pass starts with the same variables. A continue
        // needs nothing more than this.
        vars_.resize(body_mark);
        if (f == Flow::kBreak) break;
      }
      if (ran) {
        vars_.resize(mark);
        return;
      }
    } else if (v.valid()) {
      Errorf("range can't iterate over %s", Printed(v));
    }
    // Reached when a count is zero or negative, or when the value is not valid(); both are treated
    // as empty.
    if (r->else_list) Walk(dot, r->else_list.get());
    vars_.resize(mark);
  }

  // Runs another template with a fresh variable stack holding just "$", then restores the
  // caller's. The depth limit stops templates that call themselves without end.
  void WalkTemplate(const Value& dot, const TemplateNode* t) {
    At(t);
    const Tree* tree = program_.Lookup(t->name);
    if (tree == nullptr) Errorf("template %q not defined", t->name);
    if (depth_ >= kMaxDepth) Errorf("exceeded maximum template depth (%d)", kMaxDepth);
    // Must come before the swap below, because the argument may use the caller's variables.
    Value new_dot = EvalPipeline(dot, t->pipe.get());
    // Called templates see no variables of the caller.
    std::vector<Variable> saved = std::move(vars_);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    vars_.clear();
    vars_.push_back({"$", new_dot});
    const Tree* saved_tree = tree_;
    tree_ = tree;
    depth_++;
    Walk(new_dot, tree->root.get());
    depth_--;
    tree_ = saved_tree;
    vars_ = std::move(saved);
  }

  // Runs the commands left to right, handing each result to the next as its final argument. A
  // missing pipeline gives an invalid value, as for a template call without an argument.
  Value EvalPipeline(const Value& dot, const PipeNode* pipe) {
    if (pipe == nullptr) return Value();
    At(pipe);
    NestingGuard guard(this);
    Value v;
    bool have = false;
    for (const auto& cmd : pipe->cmds) {
      // A null pointer means "nothing piped in", which differs from a piped value that happens to
      // be invalid.
      v = EvalCommand(dot, cmd.get(), have ? &v : nullptr);
      have = true;
    }
    for (const auto& var : pipe->decl) {
      if (pipe->is_assign)
        SetVar(var->ident[0], v);
      else
        vars_.push_back({var->ident[0], v});
      // Each variable holds its own copy of a text, so every copy is charged.
      budget_.ChargeBytes(v.s.size());
    }
    return v;
  }

  // The first entry of `args` is the word itself, so more than one entry means real arguments.
  void NotAFunction(const std::vector<NodePtr>& args, const Value* final) {
    if (args.size() > 1 || final != nullptr) {
      Errorf("can't give argument to non-function %s", args[0]->String());
    }
  }

  // The first switch takes words that handle arguments themselves or need their own evaluation;
  // the literals below share one check that nothing was passed to them.
  Value EvalCommand(const Value& dot, const CommandNode* cmd, const Value* final) {
    Step();
    const Node* first = cmd->args[0].get();
    switch (first->type) {
      case NodeType::kField:
        return EvalFieldNode(dot, static_cast<const FieldNode*>(first), cmd->args, final);
      case NodeType::kChain:
        return EvalChainNode(dot, static_cast<const ChainNode*>(first), cmd->args, final);
      case NodeType::kIdentifier:
        return EvalFunction(dot, static_cast<const IdentifierNode*>(first), cmd, &cmd->args, final);
      case NodeType::kPipe:
        NotAFunction(cmd->args, final);
        return EvalPipeline(dot, static_cast<const PipeNode*>(first));
      case NodeType::kVariable:
        return EvalVariableNode(dot, static_cast<const VariableNode*>(first), cmd->args, final);
      default:
        break;
    }
    At(first);
    NotAFunction(cmd->args, final);
    switch (first->type) {
      case NodeType::kBool:
        return Value::Bool(static_cast<const BoolNode*>(first)->value);
      case NodeType::kDot:
        return dot;
      case NodeType::kNil:
        Errorf("nil is not a command");
      case NodeType::kNumber:
        return IdealConstant(static_cast<const NumberNode*>(first));
      case NodeType::kString:
        return Value::String(static_cast<const StringNode*>(first)->text);
      default:
        Errorf("can't evaluate command %q", first->String());
    }
  }

  // A number literal where no parameter type guides it: float when written like one,
  // otherwise int.
  Value IdealConstant(const NumberNode* n) {
    At(n);
    const std::string& t = n->text;
    // The characters that mark a float can also occur in integers. 0x1E contains an 'E' yet is the
    // integer 30, and the rune literal '.' is an integer too, while 1e3 is a float.
    bool hex_int = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') &&
                   t.find_first_of("pP") == std::string::npos;
    bool rune_int = !t.empty() && t[0] == '\'';
    if (n->is_float && !hex_int && !rune_int && t.find_first_of(".eEpP") != std::string::npos) {
      return Value::Float(n->float_value);
    }
    if (n->is_int) return Value::Int(n->int_value);
    // Fits an unsigned 64-bit number but not a signed one, such as 9223372036854775808.
    if (n->is_uint) Errorf("%s overflows int", t);
    return Value();
  }

  Value EvalFieldNode(const Value& dot, const FieldNode* f, const std::vector<NodePtr>& args,
                      const Value* final) {
    At(f);
    return EvalFieldChain(dot, dot, f, f->ident, 0, args, final);
  }

  Value EvalChainNode(const Value& dot, const ChainNode* c, const std::vector<NodePtr>& args,
                      const Value* final) {
    At(c);
    if (c->node->type == NodeType::kNil)
      Errorf("indirection through explicit nil in %s", c->String());
    // The inner expression is evaluated once, and its result becomes the receiver of the first
    // field.
    Value pipe = EvalArg(dot, Param::kAny, c->node.get());
    return EvalFieldChain(dot, pipe, c, c->field, 0, args, final);
  }

  Value EvalVariableNode(const Value& dot, const VariableNode* v, const std::vector<NodePtr>& args,
                         const Value* final) {
    At(v);
    Value value = VarValue(v->ident[0]);
    if (v->ident.size() == 1) {
      NotAFunction(args, final);
      budget_.ChargeBytes(value.s.size());
      return value;
    }
    // ident[0] is the variable's name, so the field names start at 1.
    return EvalFieldChain(dot, value, v, v->ident, 1, args, final);
  }

  // Resolves the names in turn, each on the result of the previous one. Arguments and a piped
  // value go to the last name alone.
  Value EvalFieldChain(const Value& dot, Value receiver, const Node* node,
                       const std::vector<std::string>& ident, size_t from,
                       const std::vector<NodePtr>& args, const Value* final) {
    static const std::vector<NodePtr> kNoArgs;
    for (size_t i = from; i + 1 < ident.size(); i++) {
      receiver = EvalField(ident[i], kNoArgs, nullptr, receiver);
    }
    return EvalField(ident.back(), args, final, receiver);
  }

  // Data values offer exactly two fields. A field of an invalid value is again invalid, so a chain
  // on a missing value yields "<no value>" rather than an error.
  Value EvalField(const std::string& name, const std::vector<NodePtr>& args, const Value* final,
                  const Value& receiver) {
    if (!receiver.valid()) return Value();
    if (receiver.kind == Value::Kind::kData) {
      const std::string* field = name == "DisplayName" ? &receiver.data->display_name
                                 : name == "RoleName"  ? &receiver.data->role_name
                                                       : nullptr;
      if (field != nullptr) {
        if (args.size() > 1 || final != nullptr) {
          Errorf("%s has arguments but cannot be invoked as function", name);
        }
        budget_.ChargeBytes(field->size());
        return Value::String(*field);
      }
    }
    Errorf("can't evaluate field %s in type %s", name, TypeName(receiver));
  }

  // Searches from the newest entry, so an inner declaration hides an outer one of the same name.
  Value VarValue(std::string_view name) {
    for (size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].name == name) return vars_[i].value;
    }
    Errorf("undefined variable: %s", name);
  }

  // Changes the nearest variable in place; an assignment inside a block therefore outlives the
  // block when the variable was declared outside it.
  void SetVar(std::string_view name, const Value& v) {
    for (size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].name == name) {
        vars_[i].value = v;
        return;
      }
    }
    Errorf("undefined variable: %s", name);
  }

  // Checks a computed value against a parameter kind. An invalid value becomes nil for kIface,
  // passes unchanged for kAny and fails for the others. Nothing is converted: a byte is refused
  // where kInt is wanted.
  Value Validate(Value v, Param p) {
    if (!v.valid()) {
      if (p == Param::kIface) return Value::Nil();
      if (p == Param::kAny) return v;
      Errorf("invalid value; expected %s", ParamTypeName(p));
    }
    if (p == Param::kString && v.kind != Value::Kind::kString) {
      Errorf("wrong type for value; expected string; got %s", TypeName(v));
    }
    if (p == Param::kInt && v.kind != Value::Kind::kInt) {
      Errorf("wrong type for value; expected int; got %s", TypeName(v));
    }
    return v;
  }

  // Evaluates one argument. Nodes whose value is known only at run time are checked by Validate;
  // literals fall to the second switch, where the parameter kind decides which are accepted.
  Value EvalArg(const Value& dot, Param p, const Node* n) {
    At(n);
    switch (n->type) {
      case NodeType::kDot:
        return Validate(dot, p);
      case NodeType::kNil:
        if (p == Param::kIface) return Value::Nil();
        Errorf("cannot assign nil to %s", ParamTypeName(p));
      case NodeType::kField:
        return Validate(EvalFieldNode(dot, static_cast<const FieldNode*>(n), {}, nullptr), p);
      case NodeType::kVariable:
        return Validate(EvalVariableNode(dot, static_cast<const VariableNode*>(n), {}, nullptr), p);
      case NodeType::kPipe:
        return Validate(EvalPipeline(dot, static_cast<const PipeNode*>(n)), p);
      case NodeType::kIdentifier:
        return Validate(
            EvalFunction(dot, static_cast<const IdentifierNode*>(n), n, nullptr, nullptr), p);
      case NodeType::kChain:
        return Validate(EvalChainNode(dot, static_cast<const ChainNode*>(n), {}, nullptr), p);
      default:
        break;
    }
    switch (p) {
      case Param::kString:
        if (n->type == NodeType::kString)
          return Value::String(static_cast<const StringNode*>(n)->text);
        Errorf("expected string; found %s", n->String());
      case Param::kInt:
        if (n->type == NodeType::kNumber && static_cast<const NumberNode*>(n)->is_int) {
          return Value::Int(static_cast<const NumberNode*>(n)->int_value);
        }
        Errorf("expected integer; found %s", n->String());
      case Param::kAny:
      case Param::kIface:
        switch (n->type) {
          case NodeType::kBool:
            return Value::Bool(static_cast<const BoolNode*>(n)->value);
          case NodeType::kNumber:
            return IdealConstant(static_cast<const NumberNode*>(n));
          case NodeType::kString:
            return Value::String(static_cast<const StringNode*>(n)->text);
          default:
            break;
        }
    }
    Errorf("can't handle %s for arg of type %s", n->String(), ParamTypeName(p));
  }

  // `args` holds the command's words with the function's own name first (null when the
  // function appears as an argument and takes none).
  Value EvalFunction(const Value& dot, const IdentifierNode* ident, const Node* cmd,
                     const std::vector<NodePtr>* args, const Value* final) {
    At(ident);
    const Function& fn = *ident->fn;
    const std::string& name = ident->ident;
    // With 3 piped into printf "%d", nargs is 1, num_in is 2 and num_fixed is 1: the format is the
    // fixed argument and the piped value the variadic one.
    size_t nargs = args != nullptr ? args->size() - 1 : 0;
    auto arg = [&](size_t i) { return (*args)[i + 1].get(); };
    size_t num_in = nargs + (final != nullptr ? 1 : 0);
    size_t num_fixed = nargs;
    if (fn.variadic) {
      num_fixed = fn.params.size() - 1;
      if (num_in < num_fixed) {
        Errorf("wrong number of args for %s: want at least %d got %d", name, num_fixed, nargs);
      }
    } else if (num_in != fn.params.size()) {
      Errorf("wrong number of args for %s: want %d got %d", name, fn.params.size(), num_in);
    }
    if (fn.impl == nullptr) {
      // "and" and "or" stop at the first argument that decides the result.
      bool is_or = name == "or";
      Value v;
      for (size_t i = 0; i < nargs; i++) {
        v = EvalArg(dot, Param::kAny, arg(i));
        // "or" stops at a true value and "and" at a false one, returning the value itself: or 0 5
        // gives 5, and 0 5 gives 0. Later arguments are not evaluated, so their errors never
        // surface.
        if (IsTrue(v) == is_or) return v;
      }
      // The piped value counts as the last argument, so it is the result when nothing earlier
      // decided.
      if (final != nullptr) v = *final;
      return v;
    }
    std::vector<Value> argv(num_in);
    size_t i = 0;
    // The second bound matters when the piped value fills a fixed parameter, since there is then
    // no word for it.
    for (; i < num_fixed && i < nargs; i++) argv[i] = EvalArg(dot, fn.params[i], arg(i));
    if (fn.variadic) {
      for (; i < nargs; i++) argv[i] = EvalArg(dot, fn.params.back(), arg(i));
    }
    if (final != nullptr) {
      Param t = fn.params.back();
      // The piped value may land on a fixed parameter: a text piped into a bare printf has num_in
      // 1, so it is checked as params[0], the format.
      if (fn.variadic && num_in - 1 < num_fixed) t = fn.params[num_in - 1];
      argv[i] = Validate(*final, t);
    }
    base::Result<Value> r = fn.impl(argv, &budget_);
    // Evaluating the arguments moved the position; errors from the call belong to the whole
    // command.
    At(cmd);
    if (!r.ok()) {
      std::string text = Prefix() + base::Format("error calling %s: ", name) + r.error().text();
      throw ExecAbort{base::Error::Wrap(std::move(text), r.error())};
    }
    Step();
    // The built-ins ignore the result of their charges, so overspending inside a call is caught
    // here.
    if (budget_.work > kMaxWork) Errorf("rendering exceeds the work limit of %d steps", kMaxWork);
    return std::move(r).value();
  }

  const Program& program_;
  Value data_;
  const Tree* tree_ = nullptr;
  // Null until the first node is visited, which Prefix allows for.
  const Node* node_ = nullptr;
  // A stack: scopes remember its size on entry and shrink it back on leaving.
  std::vector<Variable> vars_;
  std::string out_;
  Budget budget_;
  // Counts template calls in progress, while nesting_ counts every active Walk and EvalPipeline.
  int depth_ = 0;
  int nesting_ = 0;
};

}  // namespace

// Starts at the template that bears the program's own name; the others run only when called. On
// failure the output rendered so far is discarded.
base::Result<std::string> Execute(const Program& program, const UsernameMetadata& data) {
  const Tree* tree = program.Lookup(program.name());
  if (tree == nullptr) {
    return base::Errorf("template: %s: %q is an incomplete or empty template", program.name(),
                        program.name());
  }
  try {
    return State(program, data).Run(*tree);
  } catch (const ExecAbort& e) {
    return e.error;
  }
}

}  // namespace tmpl
