// The line buffer of a logger tree: a line is assembled in it and handed to the output in one
// call. Used only under the tree's lock; not thread-safe on its own.
#ifndef LOGGING_WRITER_H_
#define LOGGING_WRITER_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logger.h"
#include "logging/timestamp.h"

namespace logging {

// The SGR colour code of a level ("92" for trace ...), or empty for levels without one.
std::string_view LevelColor(Level level);
// Appends `text` between the SGR sequence `code` and a reset.
void AppendColored(std::string* out, std::string_view code, std::string_view text);
inline constexpr std::string_view kKeyColor = "2;1";  // faint and bold
inline constexpr std::string_view kFaint = "2";

class Writer {
 public:
  Writer(std::shared_ptr<Output> w, ColorOption color);

  // Hands the buffered line to the output in one call (LevelWrite when the output takes levels),
  // wrapped in the level's colour when whole-line colour is on, and empties the buffer.
  base::Status Flush(Level level);

  Output* output() const { return w_.get(); }

  std::string b;      // the line being assembled
  ColorOption color;  // whole-line colour
  // Scratch space reused from line to line.
  std::string value_scratch;
  std::string text_scratch;
  std::vector<std::string> key_scratch;
  TimestampCache timestamps;

 private:
  std::shared_ptr<Output> w_;
  LevelWriter* level_writer_;
  std::string colored_;
};

}  // namespace logging

#endif  // LOGGING_WRITER_H_
