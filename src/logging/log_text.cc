// The text form of a line: LoggerImpl::LogPlain and its helpers, run under the tree's line lock.
#include <charconv>

#include "logging/logger_impl.h"
#include "logging/text_form.h"
#include "logging/timestamp.h"

namespace logging {

namespace {

// The caller's path cut to its last two elements.
std::string_view TrimCallerPath(std::string_view path) {
  // For "/src/logging/a.cc" the last slash is at 12 and the one before it at 4, which leaves
  // "logging/a.cc".
  size_t last = path.rfind('/');
  // A slash at 0 must return here: last - 1 would wrap round to npos, and the second search would
  // find the same slash again.
  if (last == std::string_view::npos || last == 0) return path;
  size_t prev = path.rfind('/', last - 1);
  if (prev == std::string_view::npos) return path;
  return path.substr(prev + 1);
}

// Values with a character outside '-' .. '~' are quoted unless raw.
bool NeedsQuoting(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // Space, the double quote, '+', ',' and every byte of a multi-byte UTF-8 character fall
    // outside the range. An empty text passes and is written bare, as key=.
    if (c < 45 || c > 126) return true;
  }
  return false;
}

void AppendMaybeColored(std::string* b, bool color, std::string_view code, std::string_view s) {
  if (color) {
    AppendColored(b, code, s);
  } else {
    b->append(s);
  }
}

// Appends " key=value", or the multi-line form; key and separators coloured when `color`.
void WritePlainPair(Writer& w, const Value& key, const Value& value, bool color) {
  std::string* b = &w.b;
  // Key and value use different scratch strings because both views are still needed when the pair
  // is written.
  const std::string_view key_text = KeyText(key, &w.text_scratch);
  const TextValue tv = RenderPairValue(value, &w.value_scratch);
  // This test comes before the raw check, so a raw value with a newline also takes the multi-line
  // form.
  if (tv.text.find('\n') != std::string_view::npos) {
    b->append("\n  ");
    AppendMaybeColored(b, color, kKeyColor, key_text);
    AppendMaybeColored(b, color, kFaint, "=\n");
    std::string_view rest = tv.text;
    // "a\nb\n" gives two lines, as a final newline adds no empty one, while the blank line inside
    // "a\n\nb" is kept.
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      AppendMaybeColored(b, color, kFaint, "  | ");
      AppendEscapedForOutput(b, line, false);
      b->push_back('\n');
    }
    b->append("  ");
    return;
  }
  b->push_back(' ');
  AppendMaybeColored(b, color, kKeyColor, key_text);
  AppendMaybeColored(b, color, kFaint, "=");
  if (!tv.raw && NeedsQuoting(tv.text)) {
    b->push_back('"');
    AppendEscapedForOutput(b, tv.text, true);
    b->push_back('"');
  } else {
    b->append(tv.text);
  }
}

}  // namespace

void LoggerImpl::LogPlain(Writer& w, const LocalTime& t, Level level, std::string_view msg,
                          std::span<const Value> args, Caller caller) {
  std::string* b = &w.b;
  if (!disable_time_) {
    if (time_format_.empty()) {
      w.timestamps.Append(b, t, TimestampForm::kText);
    } else {
      AppendTimestamp(b, t, TimestampForm::kText, time_format_);
    }
    b->push_back(' ');
  }
  const std::string_view code = LevelColor(level);
  // A level without a colour code gets a plain tag even when header colour is on.
  AppendMaybeColored(b, header_color_ != kColorOff && !code.empty(), code, LevelTag(level));
  if (caller_offset_ > 0 && caller.file != nullptr) {
    b->push_back(' ');
    b->append(TrimCallerPath(caller.file));
    b->push_back(':');
    char num[16];
    // A 32-bit int needs at most 11 characters, so the conversion cannot run out of room.
    auto res = std::to_chars(num, num + sizeof num, caller.line);
    b->append(num, res.ptr);
    b->push_back(':');
  }
  b->push_back(' ');
  if (!name_.empty()) {
    b->append(name_);
    if (!msg.empty()) {
      b->append(": ");
      b->append(msg);
    }
  } else {
    b->append(msg);
  }

  const LineArgs la = LineArgs::Split(implied_, args);
  std::string_view stacktrace;
  if (la.stacktrace != nullptr) stacktrace = la.stacktrace->text();
  // The any flag is set before Split removes an odd last argument, so a call whose only argument
  // is a stack trace still gets the colon.
  if (la.any) {
    const bool field_color = field_color_ != kColorOff;
    b->push_back(':');
    la.ForEachPair([&](const Value& key, const Value& value) {
      // A stack trace given as a pair's value loses its key and is held back until the line has
      // ended. The last one found wins, also over an odd last argument.
      if (value.kind() == Value::Kind::kStacktrace) {
        stacktrace = value.text();
        return;
      }
      WritePlainPair(w, key, value, field_color);
    });
  }
  b->push_back('\n');
  // The trace goes below the line as it is, without quoting or escaping.
  if (!stacktrace.empty()) {
    b->append(stacktrace);
    b->push_back('\n');
  }
}

}  // namespace logging
