/*
 * Sends one assembled line to the output, wrapped in its level's colour if asked, then readies the
 * buffers for the next. The write must come before the clearing, because the block passed on is a
 * view of one of those buffers.
 */
#include "logging/writer.h"

namespace logging {

namespace {
// Lines above this size do not keep their buffer's memory for the next line.
constexpr size_t kKeepCapacity = 64 * 1024;
}  // namespace

std::string_view LevelColor(Level level) {
  switch (level) {
    case kLevelTrace:
      return "92";
    case kLevelDebug:
      return "97";
    case kLevelInfo:
      return "94";
    case kLevelWarn:
      return "93";
    case kLevelError:
      return "91";
    default:
      return {};
  }
}

void AppendColored(std::string* out, std::string_view code, std::string_view text) {
  out->append("\x1b[");
  out->append(code);
  out->push_back('m');
  out->append(text);
  out->append("\x1b[0m");
}

// level_writer_ points to the object w_ owns, or is null when that takes no levels. w_ is declared
// first, so it is set before the cast reads it.
Writer::Writer(std::shared_ptr<Output> w, ColorOption c)
    : color(c), w_(std::move(w)), level_writer_(dynamic_cast<LevelWriter*>(w_.get())) {}

base::Status Writer::Flush(Level level) {
  std::string_view block = b;
  std::string_view code = color != kColorOff ? LevelColor(level) : std::string_view();
  if (!code.empty()) {
    colored_.clear();
    AppendColored(&colored_, code, b);
    block = colored_;
  }
  base::Status st = level_writer_ ? level_writer_->LevelWrite(level, block) : w_->Write(block);
  // Emptied even when the write failed, so that line does not run into the next.
  b.clear();
  if (b.capacity() > kKeepCapacity) b.shrink_to_fit();
  if (colored_.capacity() > kKeepCapacity) colored_ = std::string();
  return st;
}

}  // namespace logging
