// intLogger: the one implementation of Logger. A logger and the sub-loggers made from it form a
// tree that shares one lock, one line writer (until ResetOutput) and, unless IndependentLevels,
// one level cell. Every method is safe from any number of threads.
#ifndef LOGGING_LOGGER_IMPL_H_
#define LOGGING_LOGGER_IMPL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logger.h"
#include "logging/writer.h"

namespace logging {

// The argument list of one line: the implied pairs, then the call's own, with an odd list's
// last element taken out as the stack trace or as the value of "EXTRA_VALUE_AT_END".
struct LineArgs {
  std::span<const Value> implied;
  std::span<const Value> args;        // an even number of elements
  const Value* extra = nullptr;       // the orphan value
  const Value* stacktrace = nullptr;  // a trailing CapturedStacktrace
  bool any = false;                   // the combined list was non-empty

  static LineArgs Split(std::span<const Value> implied, std::span<const Value> args);

  // Calls f(key, value) for every pair in order.
  template <typename F>
  void ForEachPair(F&& f) const {
    for (size_t i = 0; i + 1 < implied.size(); i += 2) f(implied[i], implied[i + 1]);
    for (size_t i = 0; i + 1 < args.size(); i += 2) f(args[i], args[i + 1]);
    if (extra != nullptr) f(ExtraKey(), *extra);
  }

  static const Value& ExtraKey();
};

class LoggerImpl final : public Logger,
                         public OutputResettable,
                         public std::enable_shared_from_this<LoggerImpl> {
 public:
  // newLogger: a root logger built from `opts`.
  explicit LoggerImpl(const LoggerOptions& opts);
  // A copy sharing lock, writer, level cell, epoch counter, clock and options.
  LoggerImpl(const LoggerImpl& from);
  LoggerImpl& operator=(const LoggerImpl&) = delete;

  void LogAt(Level level, std::string_view msg, std::span<const Value> args,
             Caller caller) override;
  // Logs under the given name instead of the logger's own.
  void Accept(std::string_view name, Level level, std::string_view msg, std::span<const Value> args,
              Caller caller);

  Level GetLevel() const override;
  void SetLevel(Level level) override;
  const std::string& Name() const override { return name_; }
  std::shared_ptr<Logger> Named(std::string_view name) override;
  std::shared_ptr<Logger> ResetNamed(std::string_view name) override;
  std::shared_ptr<Logger> WithArgs(std::span<const Value> args) override;
  std::vector<Value> ImpliedArgs() const override { return implied_; }
  std::shared_ptr<LineLogger> StandardLogger(const StandardLoggerOptions& opts) override;
  std::shared_ptr<stdlogAdapter> StandardWriter(const StandardLoggerOptions& opts) override;

  base::Status ResetOutput(const LoggerOptions& opts) override;
  base::Status ResetOutputWithFlush(const LoggerOptions& opts, Flushable* flushable) override;

 private:
  using LevelCell = std::atomic<int32_t>;

  void Log(std::string_view name, Level level, std::string_view msg, std::span<const Value> args,
           Caller caller);
  void LogPlain(Writer& w, const LocalTime& t, std::string_view name, Level level,
                std::string_view msg, std::span<const Value> args, Caller caller);
  void LogJSON(Writer& w, const LocalTime& t, std::string_view name, Level level,
               std::string_view msg, std::span<const Value> args, Caller caller);
  void WritePlainPair(Writer& w, const Value& key, const Value& value);
  // Turns colour off when it was asked for only where supported and the output has none.
  void SetColorization(const LoggerOptions& opts);
  // Gives a fresh copy its level cell or parent, then applies the sub-logger hook.
  std::shared_ptr<Logger> Sublogger(std::shared_ptr<LoggerImpl> copy);

  bool json_;
  bool json_escape_enabled_;
  int caller_offset_;
  std::string name_;
  std::string time_format_;
  std::function<LocalTime()> time_fn_;
  bool disable_time_;
  std::shared_ptr<Locker> mutex_;
  std::shared_ptr<Writer> writer_;  // guarded by mutex_
  ColorOption header_color_;        // guarded by mutex_
  ColorOption field_color_;         // guarded by mutex_
  std::vector<Value> implied_;
  std::function<bool(Level, std::string_view, std::span<const Value>)> exclude_;
  bool independent_levels_;
  bool sync_parent_level_;
  std::function<std::shared_ptr<Logger>(std::shared_ptr<Logger>)> sublogger_hook_;

  // Levels. A cell is never freed while a logger that may point at it lives: a logger points at
  // its base cell, its own cell, or a cell of an ancestor, which it keeps alive via parent_.
  std::shared_ptr<LevelCell> base_cell_;
  std::shared_ptr<LevelCell> own_cell_;  // made by the first SetLevel under SyncParentLevel
  mutable std::atomic<LevelCell*> level_;
  std::shared_ptr<std::atomic<uint64_t>> cur_epoch_;  // shared by the tree
  std::shared_ptr<std::mutex> level_mu_;              // shared by the tree; guards ownCell_
  std::atomic<uint64_t> set_epoch_{0};
  mutable std::atomic<uint64_t> own_epoch_{0};
  std::shared_ptr<LoggerImpl> parent_;  // set only under SyncParentLevel
  // Under SyncParentLevel, the logger this one was copied from, kept alive for the cells it may
  // share (without it, every logger of the tree points at a cell it co-owns).
  std::shared_ptr<const LoggerImpl> source_;
};

}  // namespace logging

#endif  // LOGGING_LOGGER_IMPL_H_
