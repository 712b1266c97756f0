#include <string>

#include "logging/logger.h"

namespace logging {

namespace {

std::string_view TrimRight(std::string_view s, std::string_view set) {
  size_t end = s.find_last_not_of(set);
  return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return TrimRight(s.substr(begin), kSpace);
}

// The characters of the leading-timestamp class [\d\s\:\/\.\+-TZ]. "\+-T" is the range from
// '+' to 'T', so the class is wider than a timestamp: it also covers ",;<=>?@" and the
// capitals A to T, and a leading run of them is cut even when it is not a timestamp.
bool InTimestampClass(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || (c >= '+' && c <= 'T') ||
         c == 'Z';
}

struct Prefix {
  std::string_view tag;
  Level level;
};

// Recognises a leading level tag; returns the level (info when none) and sets *rest to the
// text after it, trimmed, or to the unchanged text when there is no tag.
Level PickLevel(std::string_view text, std::string_view* rest) {
  static constexpr Prefix kPrefixes[] = {
      {"[DEBUG]", kLevelDebug}, {"[TRACE]", kLevelTrace}, {"[INFO]", kLevelInfo},
      {"[WARN]", kLevelWarn},   {"[ERROR]", kLevelError}, {"[ERR]", kLevelError},
  };
  for (const Prefix& p : kPrefixes) {
    if (text.substr(0, p.tag.size()) == p.tag) {
      *rest = TrimSpace(text.substr(p.tag.size()));
      return p.level;
    }
  }
  *rest = text;
  return kLevelInfo;
}

}  // namespace

StdlogAdapter::StdlogAdapter(std::shared_ptr<Logger> log, const StandardLoggerOptions& opts)
    : log_(std::move(log)),
      infer_levels_(opts.infer_levels),
      infer_levels_with_timestamp_(opts.infer_levels_with_timestamp),
      force_level_(opts.force_level) {}

base::Status StdlogAdapter::Write(std::string_view block) {
  WriteAt(block, Caller{});
  return base::OkStatus();
}

void StdlogAdapter::WriteAt(std::string_view block, Caller caller) {
  std::string_view text = TrimRight(block, " \t\n");
  Level level = kLevelInfo;
  if (force_level_ != kLevelNone) {
    PickLevel(text, &text);
    level = force_level_;
  } else if (infer_levels_) {
    if (infer_levels_with_timestamp_) {
      size_t n = 0;
      while (n < text.size() && InTimestampClass(text[n])) n++;
      text.remove_prefix(n);
    }
    level = PickLevel(text, &text);
  }
  if (level < kLevelTrace || level > kLevelError) level = kLevelInfo;
  log_->LogAt(level, text, {}, caller);
}

void LineLogger::Print(std::string_view msg, const char* file, int line) {
  Caller caller{file, line};
  if (!msg.empty() && msg.back() == '\n') {
    out_->WriteAt(msg, caller);
    return;
  }
  std::string block;
  block.reserve(msg.size() + 1);
  block.append(msg);
  block.push_back('\n');
  out_->WriteAt(block, caller);
}

}  // namespace logging
