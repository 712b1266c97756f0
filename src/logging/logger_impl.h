// LoggerImpl, the one implementation of Logger, and LineArgs, the argument list of one line. A
// logger and the sub-loggers made from it form a tree that shares one line lock, one line writer
// (until ResetOutput) and, unless independent_levels, one level cell. Every method is safe from
// any number of threads: lines are assembled and written under the tree's line lock; levels live
// in atomic cells, and under sync_parent_level the cell a logger follows is chosen under the
// tree's level lock.
#ifndef LOGGING_LOGGER_IMPL_H_
#define LOGGING_LOGGER_IMPL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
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
  // A root logger built from `opts`.
  explicit LoggerImpl(const LoggerOptions& opts);
  // A copy sharing locks, writer, level cell, epoch counter, clock and options.
  LoggerImpl(const LoggerImpl& from);
  LoggerImpl& operator=(const LoggerImpl&) = delete;

  void LogAt(Level level, std::string_view msg, std::span<const Value> args,
             Caller caller) override;

  Level GetLevel() const override;
  void SetLevel(Level level) override;
  const std::string& Name() const override { return name_; }
  std::shared_ptr<Logger> Named(std::string_view name) override;
  std::shared_ptr<Logger> ResetNamed(std::string_view name) override;
  std::shared_ptr<Logger> WithArgs(std::span<const Value> args) override;
  std::vector<Value> ImpliedArgs() const override { return implied_; }
  std::shared_ptr<LineLogger> StandardLogger(const StandardLoggerOptions& opts) override;
  std::shared_ptr<StdlogAdapter> StandardWriter(const StandardLoggerOptions& opts) override;

  base::Status ResetOutput(const LoggerOptions& opts) override;
  base::Status ResetOutputWithFlush(const LoggerOptions& opts, Flushable* flushable) override;

 private:
  using LevelCell = std::atomic<int32_t>;

  void LogPlain(Writer& w, const LocalTime& t, Level level, std::string_view msg,
                std::span<const Value> args, Caller caller) REQUIRES(*mutex_);
  void LogJSON(Writer& w, const LocalTime& t, Level level, std::string_view msg,
               std::span<const Value> args, Caller caller) REQUIRES(*mutex_);
  // Turns colour off when it was asked for only where supported and the output has none.
  void SetColorization(const LoggerOptions& opts) REQUIRES(*mutex_);
  // Gives a fresh copy its level cell or parent, then applies the sub-logger hook.
  std::shared_ptr<Logger> Sublogger(std::shared_ptr<LoggerImpl> copy);

  bool json_;
  bool json_escape_enabled_;
  int caller_offset_;
  std::string name_;
  std::string time_format_;
  std::function<LocalTime()> time_fn_;
  bool disable_time_;
  // The tree's line lock. The writer it guards is used only under it, its buffers included.
  const std::shared_ptr<Locker> mutex_;
  std::shared_ptr<Writer> writer_ GUARDED_BY(*mutex_);
  ColorOption header_color_ GUARDED_BY(*mutex_);
  ColorOption field_color_ GUARDED_BY(*mutex_);
  std::vector<Value> implied_;
  std::function<bool(Level, std::string_view, std::span<const Value>)> exclude_;
  bool independent_levels_;
  bool sync_parent_level_;
  std::function<std::shared_ptr<Logger>(std::shared_ptr<Logger>)> sublogger_hook_;

  // Levels. A cell is never freed while a logger that may point at it lives: a logger points at
  // its base cell, its own cell, or a cell of an ancestor, which it keeps alive via parent_.
  std::shared_ptr<LevelCell> base_cell_;
  // The tree's level lock: SetLevel and the re-reading of levels under sync_parent_level.
  const std::shared_ptr<base::Mutex> level_mu_;
  // Made by the first SetLevel under sync_parent_level.
  std::shared_ptr<LevelCell> own_cell_ GUARDED_BY(*level_mu_);
  mutable std::atomic<LevelCell*> level_;
  std::shared_ptr<std::atomic<uint64_t>> cur_epoch_;  // shared by the tree
  std::atomic<uint64_t> set_epoch_{0};
  mutable std::atomic<uint64_t> own_epoch_{0};
  std::shared_ptr<LoggerImpl> parent_;  // set only under sync_parent_level
  // Under sync_parent_level, the logger this one was copied from, kept alive for the cells it may
  // share (without it, every logger of the tree points at a cell it co-owns).
  std::shared_ptr<const LoggerImpl> source_;
};

}  // namespace logging

#endif  // LOGGING_LOGGER_IMPL_H_
