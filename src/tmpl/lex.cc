/*
 * Turns template source into a flat list of items, switching between plain text up to the next
 * "{{" and tokens up to the closing "}}". Run keeps calling the step for the current mode until
 * one returns false, which happens right after an EOF or error item is appended. The steps share
 * the cursor pos_ and the start start_ of the pending token; emitting or ignoring moves start_ up
 * to the cursor, so a step must settle its token before it returns true. Trim markers and comments
 * are consumed here and leave no item of their own.
 */
#include "tmpl/lex.h"

#include <locale.h>

#include <cwctype>

#include "base/format.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace tmpl {
namespace {

constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";
constexpr char32_t kEof = 0xFFFFFFFF;

bool IsSpace(char32_t r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }

// Created once on first use and kept for the life of the process. Null if the system has no such
// locale, and then IsAlphaNumeric accepts only ASCII letters, digits and the underscore.
locale_t UnicodeLocale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

bool IsAlphaNumeric(char32_t r) {
  if (r == '_') return true;
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
  if (r == kEof || r == base::kRuneError) return false;
  locale_t loc = UnicodeLocale();
  return loc != static_cast<locale_t>(0) && iswalnum_l(static_cast<wint_t>(r), loc) != 0;
}

bool HasLeftTrimMarker(std::string_view s) { return s.size() >= 2 && s[0] == '-' && IsSpace(s[1]); }
bool HasRightTrimMarker(std::string_view s) {
  return s.size() >= 2 && IsSpace(s[0]) && s[1] == '-';
}

size_t RightTrimLength(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsSpace(static_cast<unsigned char>(s[n - 1]))) n--;
  return s.size() - n;
}

size_t LeftTrimLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && IsSpace(static_cast<unsigned char>(s[n]))) n++;
  return n;
}

ItemType Keyword(std::string_view w) {
  if (w == "block") return ItemType::kBlock;
  if (w == "break") return ItemType::kBreak;
  if (w == "continue") return ItemType::kContinue;
  if (w == "define") return ItemType::kDefine;
  if (w == "else") return ItemType::kElse;
  if (w == "end") return ItemType::kEnd;
  if (w == "if") return ItemType::kIf;
  if (w == "nil") return ItemType::kNil;
  if (w == "range") return ItemType::kRange;
  if (w == "template") return ItemType::kTemplate;
  if (w == "with") return ItemType::kWith;
  return ItemType::kIdentifier;
}

// A state machine over the input, one method per state; each returns false once it has
// emitted the final item (EOF or an error).
class Lexer {
 public:
  explicit Lexer(std::string_view input) : in_(input) {}

  std::vector<Item> Run() {
    bool go = true;
    while (go) go = inside_ ? InsideAction() : Text();
    return std::move(items_);
  }

 private:
  char32_t Next() {
    if (pos_ >= in_.size()) {
      width_ = 0;
      return kEof;
    }
    char32_t r = base::DecodeRune(in_.substr(pos_), &width_);
    pos_ += width_;
    return r;
  }
  // Undoes the last Next only, since a single width is kept; at the end of input that width is 0
  // and nothing moves. Peek overwrites width_ and Accept leaves it stale, so call this straight
  // after Next.
  void Backup() { pos_ -= width_; }
  char32_t Peek() {
    char32_t r = Next();
    Backup();
    return r;
  }
  bool Accept(std::string_view valid) {
    if (pos_ < in_.size() && valid.find(in_[pos_]) != std::string_view::npos) {
      pos_++;
      return true;
    }
    return false;
  }
  void AcceptRun(std::string_view valid) {
    while (Accept(valid)) {
    }
  }
  int LineAt(size_t pos) {
    // Items come in order, so counting newlines from the last item is enough.
    for (; line_pos_ < pos && line_pos_ < in_.size(); line_pos_++) {
      if (in_[line_pos_] == '\n') line_++;
    }
    return line_;
  }
  void Emit(ItemType t) { EmitAt(t, start_, pos_); }
  // The item covers [from, to), but start_ jumps to pos_, so bytes between the two are dropped.
  // Text uses this to cut trimmed whitespace.
  void EmitAt(ItemType t, size_t from, size_t to) {
    items_.push_back(Item{t, from, std::string(in_.substr(from, to - from)), LineAt(from)});
    start_ = pos_;
  }
  void Ignore() { start_ = pos_; }
  bool Error(std::string msg) {
    items_.push_back(Item{ItemType::kError, start_, std::move(msg), LineAt(start_)});
    return false;
  }
  // Sets *trim on both outcomes. For " -}}" the cursor stays on the space, and the caller skips
  // the two marker bytes itself.
  bool AtRightDelim(bool* trim) {
    std::string_view rest = in_.substr(pos_);
    if (HasRightTrimMarker(rest) && rest.substr(2).starts_with(kRightDelim)) {
      *trim = true;
      return true;
    }
    *trim = false;
    return rest.starts_with(kRightDelim);
  }
  // Tells whether a word may end here. " -}}" needs no test of its own, as it begins with a space.
  bool AtTerminator() {
    char32_t r = Peek();
    if (IsSpace(r)) return true;
    switch (r) {
      case kEof:
      case '.':
      case ',':
      case '|':
      case ':':
      case ')':
      case '(':
        return true;
    }
    return in_.substr(pos_).starts_with(kRightDelim);
  }

  bool Text();
  bool LeftDelim();
  bool Comment();
  bool RightDelim();
  bool InsideAction();
  bool Space();
  bool Identifier();
  bool FieldOrVariable(ItemType t);
  bool Quote(char32_t close, ItemType t, const char* unterminated);
  bool RawQuote();
  bool Number();
  bool ScanNumber();

  std::string_view in_;
  size_t pos_ = 0;
  // start_ never passes pos_; the bytes between them are the token being read.
  size_t start_ = 0;
  size_t width_ = 0;
  size_t line_pos_ = 0;
  int line_ = 1;
  int paren_depth_ = 0;
  bool inside_ = false;
  std::vector<Item> items_;
};

bool Lexer::Text() {
  size_t x = in_.find(kLeftDelim, pos_);
  if (x == std::string_view::npos) {
    pos_ = in_.size();
    if (pos_ > start_) Emit(ItemType::kText);
    Emit(ItemType::kEOF);
    return false;
  }
  if (x > pos_) {
    pos_ = x;
    size_t trim = 0;
    if (HasLeftTrimMarker(in_.substr(pos_ + kLeftDelim.size()))) {
      trim = RightTrimLength(in_.substr(start_, pos_ - start_));
    }
    // In "a  {{- x}}" the delimiter is at 3 and two spaces are trimmed, so the item is "a". Text
    // that is trimmed away completely gives no item.
    if (pos_ - trim > start_) EmitAt(ItemType::kText, start_, pos_ - trim);
    Ignore();
  }
  return LeftDelim();
}

bool Lexer::LeftDelim() {
  pos_ += kLeftDelim.size();
  bool trim = HasLeftTrimMarker(in_.substr(pos_));
  size_t after = trim ? 2 : 0;
  if (in_.substr(pos_ + after).starts_with(kLeftComment)) {
    pos_ += after;
    Ignore();
    return Comment();
  }
  EmitAt(ItemType::kLeftDelim, start_, pos_);
  pos_ += after;
  Ignore();
  inside_ = true;
  paren_depth_ = 0;
  return true;
}

bool Lexer::Comment() {
  pos_ += kLeftComment.size();
  size_t x = in_.find(kRightComment, pos_);
  if (x == std::string_view::npos) return Error("unclosed comment");
  pos_ = x + kRightComment.size();
  bool trim;
  if (!AtRightDelim(&trim)) return Error("comment ends before closing delimiter");
  if (trim) pos_ += 2;
  pos_ += kRightDelim.size();
  // inside_ was not set for a comment, so Run goes on with Text and RightDelim is not involved;
  // the trim has to happen here.
  if (trim) pos_ += LeftTrimLength(in_.substr(pos_));
  Ignore();
  return true;
}

bool Lexer::RightDelim() {
  bool trim;
  AtRightDelim(&trim);
  if (trim) {
    pos_ += 2;
    Ignore();
  }
  pos_ += kRightDelim.size();
  EmitAt(ItemType::kRightDelim, start_, pos_);
  if (trim) {
    pos_ += LeftTrimLength(in_.substr(pos_));
    Ignore();
  }
  inside_ = false;
  return true;
}

bool Lexer::InsideAction() {
  bool trim;
  // Must come before the whitespace test: Space puts the cursor back in front of a lone " -}}", so
  // the loop would otherwise make no progress.
  if (AtRightDelim(&trim)) {
    if (paren_depth_ == 0) return RightDelim();
    return Error("unclosed left paren");
  }
  char32_t r = Next();
  if (r == kEof) return Error("unclosed action");
  if (IsSpace(r)) {
    Backup();
    return Space();
  }
  switch (r) {
    case '=':
      Emit(ItemType::kAssign);
      return true;
    case ':':
      if (Next() != '=') return Error("expected :=");
      Emit(ItemType::kDeclare);
      return true;
    case '|':
      Emit(ItemType::kPipe);
      return true;
    case '"':
      return Quote('"', ItemType::kString, "unterminated quoted string");
    case '`':
      return RawQuote();
    case '$':
      return FieldOrVariable(ItemType::kVariable);
    case '\'':
      return Quote('\'', ItemType::kCharConstant, "unterminated character constant");
    case '(':
      paren_depth_++;
      Emit(ItemType::kLeftParen);
      return true;
    case ')':
      paren_depth_--;
      if (paren_depth_ < 0) return Error("unexpected right paren");
      Emit(ItemType::kRightParen);
      return true;
  }
  if (r == '.') {
    // A digit after the dot makes it a number: ".5" goes on to Number, ".x" to FieldOrVariable.
    if (pos_ < in_.size() && (in_[pos_] < '0' || in_[pos_] > '9')) {
      return FieldOrVariable(ItemType::kField);
    }
  }
  if (r == '.' || r == '+' || r == '-' || (r >= '0' && r <= '9')) {
    Backup();
    return Number();
  }
  if (IsAlphaNumeric(r)) {
    Backup();
    return Identifier();
  }
  if (r < 0x80 && r >= 0x20 && r < 0x7F) {
    Emit(ItemType::kChar);
    return true;
  }
  return Error(base::Format("unrecognized character in action: %#U", static_cast<uint32_t>(r)));
}

bool Lexer::Space() {
  size_t spaces = 0;
  while (IsSpace(Peek())) {
    Next();
    spaces++;
  }
  // A space followed by "-}}" belongs to the trim marker.
  std::string_view last = in_.substr(pos_ - 1);
  // Two spaces before "-}}" give one kSpace item: the cursor steps back over the second space,
  // which InsideAction then reads as part of the delimiter.
  if (HasRightTrimMarker(last) && last.substr(2).starts_with(kRightDelim)) {
    pos_--;
    if (spaces == 1) return true;
  }
  Emit(ItemType::kSpace);
  return true;
}

bool Lexer::Identifier() {
  for (;;) {
    char32_t r = Next();
    if (IsAlphaNumeric(r)) continue;
    Backup();
    std::string_view word = in_.substr(start_, pos_ - start_);
    if (!AtTerminator()) return Error(base::Format("bad character %#U", static_cast<uint32_t>(r)));
    ItemType k = Keyword(word);
    if (k != ItemType::kIdentifier)
      Emit(k);
    else if (word == "true" || word == "false")
      Emit(ItemType::kBool);
    else
      Emit(ItemType::kIdentifier);
    return true;
  }
}

// Expects the "$" or "." to be consumed already. A further dot is a terminator, so ".a.b" yields
// two kField items, ".a" and ".b".
bool Lexer::FieldOrVariable(ItemType t) {
  if (AtTerminator()) {
    Emit(t == ItemType::kVariable ? ItemType::kVariable : ItemType::kDot);
    return true;
  }
  char32_t r;
  for (;;) {
    r = Next();
    if (!IsAlphaNumeric(r)) {
      Backup();
      break;
    }
  }
  if (!AtTerminator()) return Error(base::Format("bad character %#U", static_cast<uint32_t>(r)));
  Emit(t);
  return true;
}

bool Lexer::Quote(char32_t close, ItemType t, const char* unterminated) {
  for (;;) {
    char32_t r = Next();
    if (r == '\\') {
      r = Next();
      // An escaped character cannot close the literal, whatever it is. An escaped newline or end
      // of input falls through to the error below.
      if (r != kEof && r != '\n') continue;
    }
    if (r == kEof || r == '\n') return Error(unterminated);
    if (r == close) break;
  }
  Emit(t);
  return true;
}

bool Lexer::RawQuote() {
  size_t x = in_.find('`', pos_);
  if (x == std::string_view::npos) return Error("unterminated raw quoted string");
  pos_ = x + 1;
  Emit(ItemType::kRawString);
  return true;
}

bool Lexer::ScanNumber() {
  Accept("+-");
  std::string_view digits = "0123456789_";
  if (Accept("0")) {
    if (Accept("xX"))
      digits = "0123456789abcdefABCDEF_";
    else if (Accept("oO"))
      digits = "01234567_";
    else if (Accept("bB"))
      digits = "01_";
  }
  AcceptRun(digits);
  if (Accept(".")) AcceptRun(digits);
  // The length of the digit set stands for the base: 11 characters is decimal, 23 is hexadecimal.
  // So "1e5" and "0x1p4" take exponents, while the e in "0x1e5" is a digit. Changing a digit set
  // means changing these numbers too.
  if (digits.size() == 11 && Accept("eE")) {
    Accept("+-");
    AcceptRun("0123456789_");
  }
  if (digits.size() == 23 && Accept("pP")) {
    Accept("+-");
    AcceptRun("0123456789_");
  }
  Accept("i");
  // Takes in one more character so that the error quotes it: "3k" is reported, not just "3".
  if (IsAlphaNumeric(Peek())) {
    Next();
    return false;
  }
  return true;
}

bool Lexer::Number() {
  if (!ScanNumber()) {
    return Error(base::Format("bad number syntax: %q", in_.substr(start_, pos_ - start_)));
  }
  char32_t sign = Peek();
  if (sign == '+' || sign == '-') {
    // The second half must end in "i": "1+2i" is one kComplex item, "1+2" an error.
    if (!ScanNumber() || in_[pos_ - 1] != 'i') {
      return Error(base::Format("bad number syntax: %q", in_.substr(start_, pos_ - start_)));
    }
    Emit(ItemType::kComplex);
    return true;
  }
  Emit(ItemType::kNumber);
  return true;
}

}  // namespace

std::string ItemString(const Item& item) {
  switch (item.type) {
    case ItemType::kEOF:
      return "EOF";
    case ItemType::kError:
      return item.val;
    default:
      break;
  }
  // Depends on the enum order, where everything from kBlock on is shown in brackets. kDot sits in
  // that range, so a lone dot appears as <.>.
  if (item.type >= ItemType::kBlock) return "<" + item.val + ">";
  if (item.val.size() > 10) return base::Format("%.10q...", item.val);
  return base::Quote(item.val);
}

// The items own copies of their text, so the input need only outlive this call.
std::vector<Item> Lex(std::string_view input) { return Lexer(input).Run(); }

}  // namespace tmpl
