// The engine's built-in functions, with the semantics and messages of the template language
// operators know.
#include <vector>

#include "base/format.h"
#include "base/utf8.h"
#include "tmpl/functions.h"

namespace tmpl {
namespace {

using base::Error;
using base::Errorf;
using base::Result;
using Kind = Value::Kind;

Error TooLarge() { return Errorf("result exceeds the limit of %d bytes", kMaxOutput); }

// Reads a[0] unchecked: the table declares one fixed parameter, and the executor rejects any other
// argument count before calling.
Result<Value> Not(std::span<Value> a, Budget*) { return Value::Bool(!IsTrue(a[0])); }

// Counts bytes, not characters, so a two-byte UTF-8 letter has length 2.
Result<Value> Len(std::span<Value> a, Budget*) {
  if (a[0].kind == Kind::kString) return Value::Int(static_cast<int64_t>(a[0].s.size()));
  if (!a[0].valid()) return Errorf("len of nil pointer");
  return Errorf("len of type %s", TypeName(a[0]));
}

// Checks one index operand against the inclusive range 0 to `cap`. The upper end is allowed
// because Slice needs it as an end bound; Index has to reject it separately.
Result<int64_t> IndexArg(const Value& index, size_t cap) {
  if (index.kind != Kind::kInt && index.kind != Kind::kUint8) {
    if (!index.valid() || index.kind == Kind::kNil)
      return Errorf("cannot index slice/array with nil");
    return Errorf("cannot index slice/array with type %s", TypeName(index));
  }
  if (index.i < 0 || static_cast<uint64_t>(index.i) > cap) {
    return Errorf("index out of range: %d", index.i);
  }
  return index.i;
}

// Applies the indexes left to right, each to the result of the one before. Indexing "abc" by 1
// gives the byte 'b'; a second index then fails, since a byte is not a text. With no index the
// item comes back unchanged.
Result<Value> Index(std::span<Value> a, Budget*) {
  Value item = a[0];
  if (!item.valid() || item.kind == Kind::kNil) return Errorf("index of untyped nil");
  for (const Value& index : a.subspan(1)) {
    if (item.kind != Kind::kString) return Errorf("can't index item of type %s", TypeName(item));
    Result<int64_t> x = IndexArg(index, item.s.size());
    if (!x.ok()) return x.error();
    // IndexArg lets an index equal to the size through, but no byte stands there: for "abc", 3
    // passes above and is refused here.
    if (static_cast<size_t>(*x) == item.s.size()) return Errorf("index out of range: %d", *x);
    item = Value::Byte(static_cast<uint8_t>(item.s[static_cast<size_t>(*x)]));
  }
  return item;
}

// Cuts by byte offsets, so a cut can fall inside a multi-byte character. "hello" with 1 and 3
// gives "el".
Result<Value> Slice(std::span<Value> a, Budget*) {
  const Value& item = a[0];
  if (!item.valid() || item.kind == Kind::kNil) return Errorf("slice of untyped nil");
  std::span<Value> indexes = a.subspan(1);
  if (indexes.size() > 3) return Errorf("too many slice indexes: %d", indexes.size());
  if (item.kind != Kind::kString) return Errorf("can't slice item of type %s", TypeName(item));
  if (indexes.size() == 3) return Errorf("cannot 3-index slice a string");
  // Missing indexes keep these defaults, start and end of the text, so a single index of 2 on
  // "hello" yields "llo".
  int64_t idx[2] = {0, static_cast<int64_t>(item.s.size())};
  for (size_t i = 0; i < indexes.size(); i++) {
    Result<int64_t> x = IndexArg(indexes[i], item.s.size());
    if (!x.ok()) return x.error();
    idx[i] = *x;
  }
  // Both bounds are already within the text; this keeps the length passed to substr from going
  // negative.
  if (idx[0] > idx[1]) return Errorf("invalid slice index: %d > %d", idx[0], idx[1]);
  return Value::String(
      item.s.substr(static_cast<size_t>(idx[0]), static_cast<size_t>(idx[1] - idx[0])));
}

// fmt's Sprint: a space between two operands when neither is a text.
Result<Value> Print(std::span<Value> a, Budget* budget) {
  std::string out;
  // Starts false, but the first operand gets no space because of the i > 0 test. Operands 1, 2,
  // "a", 3 print as "1 2a3".
  bool prev_string = false;
  for (size_t i = 0; i < a.size(); i++) {
    bool is_string = a[i].kind == Kind::kString;
    if (i > 0 && !is_string && !prev_string) out.push_back(' ');
    AppendValue(&out, a[i], "<nil>");
    prev_string = is_string;
    // Tested after each operand, so a long list stops growing soon after it passes the limit.
    if (out.size() > kMaxOutput) return TooLarge();
  }
  // The charge covers the operand count as well as the bytes, so many empty operands still cost
  // work.
  budget->Charge(static_cast<int64_t>(4 * a.size()));
  budget->ChargeBytes(out.size());
  return Value::String(std::move(out));
}

// fmt's Sprintln: spaces between all operands and a newline at the end.
Result<Value> Println(std::span<Value> a, Budget* budget) {
  std::string out;
  for (size_t i = 0; i < a.size(); i++) {
    if (i > 0) out.push_back(' ');
    AppendValue(&out, a[i], "<nil>");
    if (out.size() > kMaxOutput) return TooLarge();
  }
  out.push_back('\n');
  budget->Charge(static_cast<int64_t>(4 * a.size()));
  budget->ChargeBytes(out.size());
  return Value::String(std::move(out));
}

// The executor guarantees a first operand of kind kString, from kFormat, so the subtraction below
// cannot wrap and a[0].s is the format.
Result<Value> Printf(std::span<Value> a, Budget* budget) {
  // Sized once, before any element's address is handed to ToFmtArg; growing it later would move
  // the elements and leave those pointers dangling.
  std::vector<FieldArgs> fields(a.size() - 1);
  std::vector<base::FmtArg> args;
  args.reserve(a.size() - 1);
  for (size_t i = 1; i < a.size(); i++) args.push_back(ToFmtArg(a[i], &fields[i - 1]));
  std::string out;
  // A false return is reported as output above the limit, and the partial text is dropped.
  if (!base::AppendFormatV(&out, a[0].s, args, kMaxOutput)) return TooLarge();
  budget->Charge(static_cast<int64_t>(a[0].s.size() + 8 * args.size()));
  budget->ChargeScan(out.size());
  return Value::String(std::move(out));
}

// The operands of html, js and urlquery as one text: a lone text as it is, anything else as
// print writes it (with "<no value>" for nil).
Result<std::string> EscaperInput(std::span<Value> a) {
  if (a.size() == 1 && a[0].kind == Kind::kString) return a[0].s;
  // Works on a copy so that replacing nil values leaves the caller's operands alone.
  std::vector<Value> printable(a.begin(), a.end());
  for (Value& v : printable) {
    if (!v.valid() || v.kind == Kind::kNil) v = Value::String("<no value>");
  }
  // Print's own charge goes to a throwaway budget; the escapers pay through Escaped, on the size
  // of the final text.
  Budget unused;
  Result<Value> s = Print(printable, &unused);
  if (!s.ok()) return s.error();
  return std::move(s->s);
}

// The result of an escaper, within the size bound and charged for the scan.
Result<Value> Escaped(std::string out, Budget* budget) {
  if (out.size() > kMaxOutput) return TooLarge();
  budget->ChargeScan(out.size());
  return Value::String(std::move(out));
}

// Works byte by byte, which is sound for UTF-8: the characters replaced are ASCII, and the bytes
// of longer sequences are all 0x80 or above. "a<b" becomes "a&lt;b".
Result<Value> Html(std::span<Value> a, Budget* budget) {
  Result<std::string> in = EscaperInput(a);
  if (!in.ok()) return in.error();
  std::string out;
  for (char c : *in) {
    switch (c) {
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\0':
        // These three bytes are U+FFFD, the replacement character, in UTF-8.
        out += "\xEF\xBF\xBD";
        break;
      default:
        out.push_back(c);
    }
  }
  return Escaped(std::move(out), budget);
}

// Makes text fit inside a JavaScript string literal. ASCII is handled a byte at a time, and
// anything else a whole rune at a time, because the print test needs the decoded value.
Result<Value> Js(std::span<Value> a, Budget* budget) {
  Result<std::string> in = EscaperInput(a);
  if (!in.ok()) return in.error();
  const std::string& s = *in;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      i++;
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\'':
          out += "\\'";
          break;
        case '"':
          out += "\\\"";
          break;
        case '<':
          out += "\\u003C";
          break;
        case '>':
          out += "\\u003E";
          break;
        case '&':
          out += "\\u0026";
          break;
        case '=':
          out += "\\u003D";
          break;
        default:
          if (c < ' ') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      continue;
    }
    size_t n;
    // DecodeRune sets n to the bytes it consumed, and the loop advances by that amount. A
    // printable rune is copied through as its original bytes.
    char32_t r = base::DecodeRune(std::string_view(s).substr(i), &n);
    if (base::IsPrint(r))
      out.append(s, i, n);
    else
      out += base::Format("\\u%04X", static_cast<uint32_t>(r));
    i += n;
  }
  return Escaped(std::move(out), budget);
}

// Encodes for a query string: unreserved characters stay, a space becomes '+', and each other byte
// becomes '%' and two hex digits. "a b/c" gives "a+b%2Fc", and a multi-byte character yields one
// group per byte.
Result<Value> UrlQuery(std::span<Value> a, Budget* budget) {
  Result<std::string> in = EscaperInput(a);
  if (!in.ok()) return in.error();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : *in) {
    // Needed before the shift below: where char is signed, a byte of 0x80 or above would give a
    // negative index into kHex.
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return Escaped(std::move(out), budget);
}

// Both paths return an error: no operand is ever invoked, and only the message depends on the
// value.
Result<Value> Call(std::span<Value> a, Budget*) {
  if (!a[0].valid() || a[0].kind == Kind::kNil) return Errorf("call of nil");
  return Errorf("non-function of type %s", TypeName(a[0]));
}

// The comparison classes of values; kinds outside them cannot be compared.
enum class Basic { kInvalid, kBool, kInt, kUint, kFloat, kString };

// Puts values into classes that Eq2 and Lt2 compare within. kNil and kData land in kInvalid, which
// has no order but can still be tested for equality.
Basic BasicKind(const Value& v) {
  switch (v.kind) {
    case Kind::kBool:
      return Basic::kBool;
    case Kind::kInt:
      return Basic::kInt;
    case Kind::kUint8:
      return Basic::kUint;
    case Kind::kFloat:
      return Basic::kFloat;
    case Kind::kString:
      return Basic::kString;
    default:
      return Basic::kInvalid;
  }
}

Error BadComparison() { return Error::New("incompatible types for comparison"); }
Error BadComparisonType() { return Error::New("invalid type for comparison"); }

// Equality for the kInvalid class. Two kData values are equal when both names match, even if they
// are different objects; otherwise equal kinds suffice, so nil equals nil but not a data value.
bool SameData(const Value& a, const Value& b) {
  if (a.kind != Kind::kData || b.kind != Kind::kData) return a.kind == b.kind;
  return a.data->display_name == b.data->display_name && a.data->role_name == b.data->role_name;
}

// Values of different classes are an error, with two exceptions: int against uint compares by
// number, and a value that is not valid() is simply unequal.
Result<bool> Eq2(const Value& a, const Value& b) {
  Basic k1 = BasicKind(a), k2 = BasicKind(b);
  if (k1 != k2) {
    // Both classes keep their number in the signed field i; a negative int can equal no unsigned
    // value.
    if (k1 == Basic::kInt && k2 == Basic::kUint) return a.i >= 0 && a.i == b.i;
    if (k1 == Basic::kUint && k2 == Basic::kInt) return b.i >= 0 && a.i == b.i;
    if (a.valid() && b.valid()) return BadComparison();
    return false;
  }
  switch (k1) {
    case Basic::kBool:
      return a.b == b.b;
    case Basic::kInt:
    case Basic::kUint:
      return a.i == b.i;
    case Basic::kFloat:
      return a.f == b.f;
    case Basic::kString:
      return a.s == b.s;
    case Basic::kInvalid:
      return SameData(a, b);
  }
  return false;
}

// True as soon as the first operand equals any later one: 3 against 1 and 3 is true at the second
// comparison. An incompatible operand met before a match fails the whole call.
Result<Value> Eq(std::span<Value> a, Budget*) {
  // The table's variadic entry guarantees just one operand, so the second must be checked here.
  if (a.size() < 2) return Error::New("missing argument for comparison");
  for (const Value& b : a.subspan(1)) {
    Result<bool> r = Eq2(a[0], b);
    if (!r.ok()) return r.error();
    if (*r) return Value::Bool(true);
  }
  return Value::Bool(false);
}

// Orders numbers by value and texts by bytes. Booleans, nil and data values have no order and give
// an error.
Result<bool> Lt2(const Value& a, const Value& b) {
  Basic k1 = BasicKind(a), k2 = BasicKind(b);
  if (k1 == Basic::kInvalid || k2 == Basic::kInvalid) return BadComparisonType();
  if (k1 != k2) {
    // No sign test is needed here: a negative int is below every unsigned value, and the signed
    // comparison already says so.
    if (k1 == Basic::kInt && k2 == Basic::kUint) return a.i < b.i;
    if (k1 == Basic::kUint && k2 == Basic::kInt) return b.i >= 0 && a.i < b.i;
    return BadComparison();
  }
  switch (k1) {
    case Basic::kBool:
      return BadComparisonType();
    case Basic::kInt:
    case Basic::kUint:
      return a.i < b.i;
    case Basic::kFloat:
      return a.f < b.f;
    case Basic::kString:
      return a.s < b.s;
    case Basic::kInvalid:
      break;
  }
  return BadComparisonType();
}

// Less, or else equal. Eq2 runs only after Lt2 has succeeded, so the operands are known to be
// comparable by then.
Result<bool> Le2(const Value& a, const Value& b) {
  Result<bool> lt = Lt2(a, b);
  if (!lt.ok() || *lt) return lt;
  return Eq2(a, b);
}

// The boolean result of a comparison, negated when asked.
Result<Value> Truth(Result<bool> r, bool negate) {
  if (!r.ok()) return r.error();
  return Value::Bool(*r != negate);
}

Result<Value> Ne(std::span<Value> a, Budget*) { return Truth(Eq2(a[0], a[1]), true); }
Result<Value> Lt(std::span<Value> a, Budget*) { return Truth(Lt2(a[0], a[1]), false); }
Result<Value> Le(std::span<Value> a, Budget*) { return Truth(Le2(a[0], a[1]), false); }
// Greater is computed as "not less or equal": for 3 and 2, Le2 is false and the negation gives
// true. Errors pass through Truth without being negated.
Result<Value> Gt(std::span<Value> a, Budget*) { return Truth(Le2(a[0], a[1]), true); }
Result<Value> Ge(std::span<Value> a, Budget*) { return Truth(Lt2(a[0], a[1]), true); }

// Parameter lists for the table below. For a variadic function the last entry stands for zero or
// more arguments, so a variadic kTwoAny demands one argument and kIfaces demands none.
constexpr Param kOneAny[] = {Param::kAny};
constexpr Param kTwoAny[] = {Param::kAny, Param::kAny};
constexpr Param kFormat[] = {Param::kString, Param::kIface};
constexpr Param kIfaces[] = {Param::kIface};

// "and" and "or" have a null implementation, which tells the executor to evaluate their arguments
// itself, one by one. An ordinary implementation would receive all of them already evaluated.
constexpr Function kBuiltins[] = {
    {"and", kTwoAny, true, true, nullptr},
    {"call", kTwoAny, true, true, Call},
    {"eq", kTwoAny, true, true, Eq},
    {"ge", kTwoAny, false, true, Ge},
    {"gt", kTwoAny, false, true, Gt},
    {"html", kIfaces, true, true, Html},
    {"index", kTwoAny, true, true, Index},
    {"js", kIfaces, true, true, Js},
    {"le", kTwoAny, false, true, Le},
    {"len", kOneAny, false, true, Len},
    {"lt", kTwoAny, false, true, Lt},
    {"ne", kTwoAny, false, true, Ne},
    {"not", kOneAny, false, true, Not},
    {"or", kTwoAny, true, true, nullptr},
    {"print", kIfaces, true, true, Print},
    {"printf", kFormat, true, true, Printf},
    {"println", kIfaces, true, true, Println},
    {"slice", kTwoAny, true, true, Slice},
    {"urlquery", kIfaces, true, true, UrlQuery},
};

}  // namespace

// The table has static storage, so pointers to its entries stay valid for the whole run.
std::span<const Function> BuiltinFunctions() { return kBuiltins; }

// Built-ins are searched first, so they win over a username function of the same name. Returns
// null for an unknown name.
const Function* FindFunction(std::string_view name) {
  for (std::span<const Function> group : {BuiltinFunctions(), UsernameFunctions()}) {
    for (const Function& f : group) {
      if (f.name == name) return &f;
    }
  }
  return nullptr;
}

}  // namespace tmpl
