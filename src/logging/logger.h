// The structured logger: a call names a level, a message and a flat list of alternating keys and
// values; the logger filters by level and writes the line in JSON or text form to its output in
// one call. Sub-loggers (Named, ResetNamed, With) share their root's lock and output. Every
// operation is safe from any number of threads; lines never interleave.
#ifndef LOGGING_LOGGER_H_
#define LOGGING_LOGGER_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "logging/clock.h"
#include "logging/level.h"
#include "logging/output.h"
#include "logging/value.h"

namespace logging {

// The argument list of a call: key, value, key, value, ...
using Args = std::initializer_list<Value>;

// The source position of a log call; `file` is null when unknown.
struct Caller {
  const char* file = nullptr;
  int line = 0;
};

// 0: no colour; 1: colour when the output supports it; any other value: colour always.
enum ColorOption : int32_t { kColorOff = 0, kAutoColor = 1, kForceColor = 2 };

// The lock a logger tree takes around each line.
class CAPABILITY("mutex") Locker {
 public:
  virtual ~Locker() = default;
  virtual void Lock() ACQUIRE() = 0;
  virtual void Unlock() RELEASE() = 0;
};

class Logger;

// How a logger is built; every field is optional. The plugin's process logger sets only level,
// output and json_format (ProcessLoggerOptions); the rest serve other users of the logger.
struct LoggerOptions {
  // Shown as "@module" / before the message. Nothing in the plugin sets it.
  std::string name;
  // Minimum level written; kLevelNone means kDefaultLevel (info).
  logging::Level level = kLevelNone;
  // Destination; null means DefaultOutput() (standard error).
  std::shared_ptr<logging::Output> output;
  // Taken around each line; null means a new private mutex. Nothing in the plugin sets it.
  std::shared_ptr<Locker> mutex;
  bool json_format = false;
  // In the JSON form, write <, > and & as they are instead of \u003c, \u003e, \u0026.
  // Nothing in the plugin sets it.
  bool json_escape_disabled = false;
  // Add the caller's source position to each line. Nothing in the plugin sets it.
  bool include_location = false;
  // Kept for wrappers written against other loggers; here the position is the one a wrapper
  // passes on to LogAt (the convenience calls take their caller's position themselves).
  // Nothing in the plugin sets it.
  int additional_location_offset = 0;
  // A strftime(3) format of the local time replacing the form's own timestamp format. Nothing
  // in the plugin sets it.
  std::string time_format;
  // Clock for timestamps; null means Now(). Nothing in the plugin sets it.
  std::function<LocalTime()> time_fn;
  // Lines without a timestamp. Nothing in the plugin sets it.
  bool disable_time = false;
  // Nothing in the plugin sets it.
  ColorOption color = kColorOff;
  // Colour only the level tag. Nothing in the plugin sets it.
  bool color_header_only = false;
  // Colour the level tag and the keys. Nothing in the plugin sets it.
  bool color_header_and_fields = false;
  // Lines for which it returns true are dropped; it gets the call's own arguments. Nothing in
  // the plugin sets it.
  std::function<bool(logging::Level, std::string_view, std::span<const Value>)> exclude;
  // Sub-loggers get their own level cell. Nothing in the plugin sets it.
  bool independent_levels = false;
  // Sub-loggers follow level changes made on their ancestors. Nothing in the plugin sets it.
  bool sync_parent_level = false;
  // Applied to every sub-logger before it is returned; null means the identity. Nothing in the
  // plugin sets it.
  std::function<std::shared_ptr<Logger>(std::shared_ptr<Logger>)> sublogger_hook;
};

// How the standard-log adapter picks a level for each line.
struct StandardLoggerOptions {
  // Recognise a leading "[DEBUG]", "[TRACE]", "[INFO]", "[WARN]", "[ERROR]" or "[ERR]".
  bool infer_levels = false;
  // With infer_levels, first cut a leading timestamp. Nothing in the plugin sets it.
  bool infer_levels_with_timestamp = false;
  // When not kLevelNone: cut a level prefix but log every line at this level. Nothing in the
  // plugin sets it.
  logging::Level force_level = kLevelNone;
};

class StdlogAdapter;
class LineLogger;

// A logger whose output can be replaced (the logger New builds is one). Loggers derived
// earlier keep the previous output. Nothing in the plugin replaces an output.
class OutputResettable {
 public:
  virtual ~OutputResettable() = default;
  // Switches to opts.output with opts.color; "given output is nil" when it is null.
  virtual base::Status ResetOutput(const LoggerOptions& opts) = 0;
  // Flushes `flushable` first and keeps the old output if that fails; "given output is nil",
  // "flushable is nil" for null arguments.
  virtual base::Status ResetOutputWithFlush(const LoggerOptions& opts, Flushable* flushable) = 0;
};

class Logger {
 public:
  virtual ~Logger() = default;

  // Writes one line at `level` under this logger's name, unless the level filter or `exclude`
  // drops it. `args` must stay valid for the call only.
  virtual void LogAt(logging::Level level, std::string_view msg, std::span<const Value> args,
                     Caller caller) = 0;

  void Log(logging::Level level, std::string_view msg, Args args = {},
           const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    LogAt(level, msg, Span(args), Caller{file, line});
  }
  void Trace(std::string_view msg, Args args = {}, const char* file = __builtin_FILE(),
             int line = __builtin_LINE()) {
    LogAt(kLevelTrace, msg, Span(args), Caller{file, line});
  }
  void Debug(std::string_view msg, Args args = {}, const char* file = __builtin_FILE(),
             int line = __builtin_LINE()) {
    LogAt(kLevelDebug, msg, Span(args), Caller{file, line});
  }
  void Info(std::string_view msg, Args args = {}, const char* file = __builtin_FILE(),
            int line = __builtin_LINE()) {
    LogAt(kLevelInfo, msg, Span(args), Caller{file, line});
  }
  void Warn(std::string_view msg, Args args = {}, const char* file = __builtin_FILE(),
            int line = __builtin_LINE()) {
    LogAt(kLevelWarn, msg, Span(args), Caller{file, line});
  }
  void Error(std::string_view msg, Args args = {}, const char* file = __builtin_FILE(),
             int line = __builtin_LINE()) {
    LogAt(kLevelError, msg, Span(args), Caller{file, line});
  }

  // The level in effect (with sync_parent_level: the most recent SetLevel on this logger or an
  // ancestor).
  virtual logging::Level GetLevel() const = 0;
  // Changes the level; shared with related loggers unless independent_levels /
  // sync_parent_level. Nothing in the plugin calls it.
  virtual void SetLevel(logging::Level level) = 0;
  // Level equal to trace (a logger at kLevelNone answers false here, true to the other four).
  // Nothing in the plugin calls these five.
  bool IsTrace() const { return GetLevel() == kLevelTrace; }
  bool IsDebug() const { return GetLevel() <= kLevelDebug; }
  bool IsInfo() const { return GetLevel() <= kLevelInfo; }
  bool IsWarn() const { return GetLevel() <= kLevelWarn; }
  bool IsError() const { return GetLevel() <= kLevelError; }

  // The logger's (dotted) name. Nothing in the plugin calls it.
  virtual const std::string& Name() const = 0;
  // A sub-logger named Name() + "." + name, or name when this logger has none.
  virtual std::shared_ptr<Logger> Named(std::string_view name) = 0;
  // A sub-logger named exactly name. Nothing in the plugin calls it.
  virtual std::shared_ptr<Logger> ResetNamed(std::string_view name) = 0;
  // A sub-logger whose lines also carry these pairs (kept sorted by key; a repeated key
  // replaces the earlier value in its place). Nothing in the plugin calls it or With.
  virtual std::shared_ptr<Logger> WithArgs(std::span<const Value> args) = 0;
  std::shared_ptr<Logger> With(Args args) { return WithArgs(Span(args)); }
  // The implied key/value list, owned copies. Nothing in the plugin calls it.
  virtual std::vector<Value> ImpliedArgs() const = 0;

  // A line logger with no prefix and no flags that writes into a standard-log adapter. Nothing
  // in the plugin calls it.
  virtual std::shared_ptr<LineLogger> StandardLogger(const StandardLoggerOptions& opts = {}) = 0;
  // The standard-log adapter itself: every block written becomes one line of this logger.
  virtual std::shared_ptr<StdlogAdapter> StandardWriter(const StandardLoggerOptions& opts) = 0;

 protected:
  static std::span<const Value> Span(Args args) { return {args.begin(), args.size()}; }
};

// Builds a logger from `opts` (all defaults when omitted).
std::shared_ptr<Logger> New(const LoggerOptions& opts = {});

// The options of the process logger: trace level, JSON form, no name, writing to a duplicate of
// the standard error descriptor as it is now (later redirection of descriptor 2 or of the
// program's stderr handles does not move the lines).
LoggerOptions ProcessLoggerOptions();

// Turns written text blocks into log lines of a logger, with the level guessed from a bracketed
// prefix when asked. Thread-safe.
class StdlogAdapter final : public Output {
 public:
  StdlogAdapter(std::shared_ptr<Logger> log, const StandardLoggerOptions& opts);

  // Logs `block` (trailing white space removed) as one line; always reports success.
  base::Status Write(std::string_view block) override;
  // Like Write, with the position of the code that wrote the block (LineLogger's way in).
  void WriteAt(std::string_view block, Caller caller);

 private:
  std::shared_ptr<Logger> log_;
  bool infer_levels_;
  bool infer_levels_with_timestamp_;
  logging::Level force_level_;
};

// A plain line logger over a standard-log adapter: each message is one written block. Nothing
// in the plugin uses one.
class LineLogger {
 public:
  explicit LineLogger(std::shared_ptr<StdlogAdapter> out) : out_(std::move(out)) {}

  // Writes `msg` as one line (adding the newline when missing).
  void Print(std::string_view msg, const char* file = __builtin_FILE(),
             int line = __builtin_LINE());
  // Writes the printf-style text (see base::Format) as one line.
  template <typename... A>
  void Printf(std::string_view format, const A&... operands) {
    Print(base::Format(format, operands...), nullptr, 0);
  }
  // Writes `block` as it is (the adapter trims it), like writing to Writer().
  void Write(std::string_view block) { out_->WriteAt(block, Caller{}); }
  // The adapter lines go through.
  const std::shared_ptr<StdlogAdapter>& Writer() const { return out_; }

 private:
  std::shared_ptr<StdlogAdapter> out_;
};

}  // namespace logging

#endif  // LOGGING_LOGGER_H_
