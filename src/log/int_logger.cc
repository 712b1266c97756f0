/*
 * Filters, formats and writes log lines, and derives loggers that share a lock and a writer. LogAt
 * and Accept lead to log, which drops a line below the current level, takes the lock, asks the
 * exclude function, and has logJSON or logPlain encode the line before it is flushed. Named,
 * ResetNamed and WithArgs alter a fresh copy and hand it to sublogger, which settles how its level
 * relates to this logger's. mutex_ covers the writer and colours, levelMu_ the level changes under
 * SyncParentLevel.
 */
#include "log/int_logger.h"

#include <unistd.h>

#include <algorithm>
#include <map>

#include "log/text_form.h"

namespace logging {

namespace {

class MutexLocker final : public Locker {
 public:
  void Lock() override { mu_.lock(); }
  void Unlock() override { mu_.unlock(); }

 private:
  std::mutex mu_;
};

class LockGuard {
 public:
  explicit LockGuard(Locker* l) : l_(l) { l_->Lock(); }
  ~LockGuard() { l_->Unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Locker* l_;
};

}  // namespace

const Value& LineArgs::ExtraKey() {
  static const Value kKey("EXTRA_VALUE_AT_END");
  return kKey;
}

// Takes the orphan off an odd list so that whole key-value pairs remain: args a, 1, b leave a, 1
// with b as the extra, or as the stacktrace if it is of that kind. The result points into the
// caller's values, which must outlive it.
LineArgs LineArgs::Split(std::span<const Value> implied, std::span<const Value> args) {
  LineArgs la;
  la.implied = implied;
  la.args = args;
  // Set before the orphan is taken off, so it stays true when that was the only value.
  la.any = !implied.empty() || !args.empty();
  if ((implied.size() + args.size()) % 2 == 1) {
    // Implied lists are always even, so the orphan is the call's last argument.
    std::span<const Value>& from = args.empty() ? la.implied : la.args;
    const Value* last = &from.back();
    from = from.first(from.size() - 1);
    if (last->kind() == Value::Kind::kStacktrace) {
      la.stacktrace = last;
    } else {
      la.extra = last;
    }
  }
  return la;
}

intLogger::intLogger(const LoggerOptions& opts)
    : json_(opts.JSONFormat),
      jsonEscapeEnabled_(!opts.JSONEscapeDisabled),
      callerOffset_(opts.IncludeLocation ? opts.AdditionalLocationOffset + 3 : 0),
      name_(opts.Name),
      timeFormat_(opts.TimeFormat),
      timeFn_(opts.TimeFn),
      disableTime_(opts.DisableTime),
      mutex_(opts.Mutex ? opts.Mutex : std::make_shared<MutexLocker>()),
      headerColor_(ColorOff),
      fieldColor_(ColorOff),
      exclude_(opts.Exclude),
      independentLevels_(opts.IndependentLevels),
      syncParentLevel_(opts.SyncParentLevel),
      subloggerHook_(opts.SubloggerHook),
      baseCell_(std::make_shared<LevelCell>(opts.Level != LevelNone ? opts.Level : DefaultLevel)),
      level_(baseCell_.get()),
      curEpoch_(std::make_shared<std::atomic<uint64_t>>(0)),
      levelMu_(std::make_shared<std::mutex>()) {
  // The colour goes to the tag only, to the tag and the keys, or to the whole line.
  ColorOption lineColor = ColorOff;
  if (opts.ColorHeaderOnly) {
    headerColor_ = opts.Color;
  } else if (opts.ColorHeaderAndFields) {
    headerColor_ = opts.Color;
    fieldColor_ = opts.Color;
  } else {
    lineColor = opts.Color;
  }
  writer_ = std::make_shared<writer>(opts.Output ? opts.Output : DefaultOutput(), lineColor);
  setColorization(opts);
}

// The copy shares the lock, level cell and epoch count with `from`, but not ownCell_, so its first
// SetLevel under SyncParentLevel makes a cell of its own.
intLogger::intLogger(const intLogger& from)
    : std::enable_shared_from_this<intLogger>(),
      json_(from.json_),
      jsonEscapeEnabled_(from.jsonEscapeEnabled_),
      callerOffset_(from.callerOffset_),
      name_(from.name_),
      timeFormat_(from.timeFormat_),
      timeFn_(from.timeFn_),
      disableTime_(from.disableTime_),
      mutex_(from.mutex_),
      implied_(from.implied_),
      exclude_(from.exclude_),
      independentLevels_(from.independentLevels_),
      syncParentLevel_(from.syncParentLevel_),
      subloggerHook_(from.subloggerHook_),
      baseCell_(from.baseCell_),
      level_(from.level_.load()),
      curEpoch_(from.curEpoch_),
      levelMu_(from.levelMu_),
      setEpoch_(from.setEpoch_.load()),
      ownEpoch_(from.ownEpoch_.load()),
      parent_(from.parent_),
      // Only under SyncParentLevel can the copy point at a cell that `from` alone owns.
      source_(from.syncParentLevel_ ? from.weak_from_this().lock() : nullptr) {
  // ResetOutput changes these three under the same lock, so holding it gives a matching set.
  LockGuard g(mutex_.get());
  writer_ = from.writer_;
  headerColor_ = from.headerColor_;
  fieldColor_ = from.fieldColor_;
}

// Settles AutoColor only; an explicit choice stands whatever the output is. An output that neither
// reports colour support nor has a descriptor keeps its colour.
void intLogger::setColorization(const LoggerOptions& opts) {
  if (opts.Color != AutoColor) return;
  bool on = true;
  Output* out = writer_->output();
  if (auto* c = dynamic_cast<ColorCapable*>(out)) {
    on = c->SupportsColor();
  } else if (auto* f = dynamic_cast<HasFd*>(out)) {
    on = isatty(f->Fd()) == 1;
  }
  if (!on) {
    // Keys are cleared too: escapes have no place on an output without colour.
    headerColor_ = ColorOff;
    fieldColor_ = ColorOff;
    writer_->color = ColorOff;
  }
}

void intLogger::LogAt(Level level, std::string_view msg, std::span<const Value> args,
                      Caller caller) {
  log(name_, level, msg, args, caller);
}

void intLogger::Accept(std::string_view name, Level level, std::string_view msg,
                       std::span<const Value> args, Caller caller) {
  log(name, level, msg, args, caller);
}

void intLogger::log(std::string_view name, Level level, std::string_view msg,
                    std::span<const Value> args, Caller caller) {
  // Checked before the clock and the lock, so a filtered line costs little more than reading the
  // level.
  if (level < GetLevel()) return;
  LocalTime t;
  if (!disableTime_) t = timeFn_ ? timeFn_() : Now();
  // The time is taken before the lock, so lines from two threads can come out slightly out of time
  // order. With the default std::mutex, exclude_ must not log through a logger that shares it.
  LockGuard g(mutex_.get());
  if (exclude_ && exclude_(level, msg, args)) return;
  writer& w = *writer_;
  if (json_) {
    logJSON(w, t, name, level, msg, args, caller);
  } else {
    logPlain(w, t, name, level, msg, args, caller);
  }
  if (w.b.empty()) return;  // the encoder refused the line
  (void)w.Flush(level);     // a lost line does not stop logging
}

// Without SyncParentLevel this only reads the current cell. With it, the cell is chosen anew when
// the tree's epoch has moved. Say a parent sets its level at epoch 1, the child at 2 and the
// parent again at 3: the child finds 3 above its own 2 and reads the parent's cell. Had a sibling
// made the change at 3, the child would keep its cell and just note the epoch.
Level intLogger::GetLevel() const {
  if (syncParentLevel_) {
    const uint64_t cur = curEpoch_->load(std::memory_order_acquire);
    if (cur != ownEpoch_.load(std::memory_order_acquire)) {
      // A SetLevel happened somewhere in the tree: follow the most recent one made on this
      // logger or an ancestor.
      std::lock_guard<std::mutex> g(*levelMu_);
      const intLogger* best = this;
      uint64_t bestEpoch = setEpoch_.load();
      for (const intLogger* p = parent_.get(); p != nullptr; p = p->parent_.get()) {
        const uint64_t e = p->setEpoch_.load();
        // Strictly greater, so on a tie the nearest logger wins; a copy starts out with its
        // parent's setEpoch_.
        if (e > bestEpoch) {
          best = p;
          bestEpoch = e;
        }
      }
      level_.store(best->level_.load());
      // Loaded again because the count may have moved before the lock was taken. It cannot move
      // now, as SetLevel raises it under levelMu_.
      ownEpoch_.store(curEpoch_->load());
    }
  }
  return static_cast<Level>(
      level_.load(std::memory_order_acquire)->load(std::memory_order_relaxed));
}

void intLogger::SetLevel(Level level) {
  if (!syncParentLevel_) {
    // Changes the level of every logger that shares this cell, the one it was derived from
    // included.
    level_.load()->store(level);
    return;
  }
  // Only this logger ever writes its own cell, and only it and its descendants read it, each of
  // which would take it on its next read anyway: so one own cell serves every SetLevel.
  std::lock_guard<std::mutex> g(*levelMu_);
  if (!ownCell_) {
    ownCell_ = std::make_shared<LevelCell>(level);
  } else {
    ownCell_->store(level);
  }
  level_.store(ownCell_.get());
  // A reader that sees the raised count before setEpoch_ is stored goes on to take levelMu_, and
  // so waits until both epochs are in place.
  const uint64_t e = curEpoch_->fetch_add(1) + 1;
  setEpoch_.store(e);
  ownEpoch_.store(e);
}

// Finishes a copy made from this logger. With independent levels, which win over SyncParentLevel,
// the copy starts at the current level in a cell of its own. Otherwise shared_from_this needs this
// logger to be held by a shared_ptr when levels are synced. A hook that returns null leaves the
// copy in use.
std::shared_ptr<Logger> intLogger::sublogger(std::shared_ptr<intLogger> copy) {
  if (independentLevels_) {
    copy->baseCell_ = std::make_shared<LevelCell>(GetLevel());
    copy->level_.store(copy->baseCell_.get());
  } else if (syncParentLevel_) {
    copy->parent_ = shared_from_this();
  }
  std::shared_ptr<Logger> out = copy;
  if (subloggerHook_) {
    std::shared_ptr<Logger> hooked = subloggerHook_(out);
    if (hooked) out = std::move(hooked);
  }
  return out;
}

std::shared_ptr<Logger> intLogger::Named(std::string_view name) {
  auto copy = std::make_shared<intLogger>(*this);
  if (!copy->name_.empty()) {
    copy->name_.push_back('.');
    copy->name_.append(name);
  } else {
    copy->name_ = std::string(name);
  }
  return sublogger(std::move(copy));
}

std::shared_ptr<Logger> intLogger::ResetNamed(std::string_view name) {
  auto copy = std::make_shared<intLogger>(*this);
  copy->name_ = std::string(name);
  return sublogger(std::move(copy));
}

// Merges args over the implied pairs and sorts by key: implied b, 1 with args a, 2, b, 3, x gives
// a, 2, b, 3, then x under the extra key. Pairing the orphan with a key keeps the implied list
// even, which Split counts on.
std::shared_ptr<Logger> intLogger::WithArgs(std::span<const Value> args) {
  const Value* extra = nullptr;
  if (args.size() % 2 == 1) {
    extra = &args.back();
    args = args.first(args.size() - 1);
  }
  std::map<std::string, Value> values;
  std::vector<std::string> keys;
  auto add = [&](const Value& k, const Value& v) {
    std::string scratch;
    std::string key(KeyText(k, &scratch));
    // A repeated key takes the later value but is listed only once.
    auto [it, inserted] = values.insert_or_assign(key, v.Owned());
    if (inserted) keys.push_back(std::move(key));
  };
  for (size_t i = 0; i + 1 < implied_.size(); i += 2) add(implied_[i], implied_[i + 1]);
  for (size_t i = 0; i + 1 < args.size(); i += 2) add(args[i], args[i + 1]);
  std::sort(keys.begin(), keys.end());

  auto copy = std::make_shared<intLogger>(*this);
  copy->implied_.clear();
  copy->implied_.reserve(keys.size() * 2 + 2);
  for (std::string& k : keys) {
    Value v = values.at(k);
    copy->implied_.emplace_back(std::move(k));
    copy->implied_.push_back(std::move(v));
  }
  if (extra != nullptr) {
    copy->implied_.emplace_back(LineArgs::ExtraKey().Owned());
    copy->implied_.push_back(extra->Owned());
  }
  return sublogger(std::move(copy));
}

std::shared_ptr<LineLogger> intLogger::StandardLogger(const StandardLoggerOptions& opts) {
  return std::make_shared<LineLogger>(StandardWriter(opts));
}

std::shared_ptr<stdlogAdapter> intLogger::StandardWriter(const StandardLoggerOptions& opts) {
  // The adapter's copy passes each writer's position through (WriteAt), so it needs no extra
  // call levels skipped.
  return std::make_shared<stdlogAdapter>(std::make_shared<intLogger>(*this), opts);
}

base::Status intLogger::ResetOutput(const LoggerOptions& opts) {
  if (!opts.Output) return base::Error::New("given output is nil");
  // log reads writer_ under this lock. Loggers copied earlier hold their own pointer and stay with
  // the former writer.
  LockGuard g(mutex_.get());
  writer_ = std::make_shared<writer>(opts.Output, opts.Color);
  setColorization(opts);
  return base::OkStatus();
}

base::Status intLogger::ResetOutputWithFlush(const LoggerOptions& opts, Flushable* flushable) {
  if (!opts.Output) return base::Error::New("given output is nil");
  if (flushable == nullptr) return base::Error::New("flushable is nil");
  LockGuard g(mutex_.get());
  // Flushed before the switch, so on an error the old writer stays in place.
  RETURN_IF_ERROR(flushable->Flush());
  writer_ = std::make_shared<writer>(opts.Output, opts.Color);
  setColorization(opts);
  return base::OkStatus();
}

std::shared_ptr<Logger> New(const LoggerOptions& opts) { return std::make_shared<intLogger>(opts); }

// Trace-level JSON to standard error, through a duplicate of descriptor 2, or 2 itself when
// duplicating fails.
LoggerOptions ProcessLoggerOptions() {
  LoggerOptions opts;
  opts.Level = LevelTrace;
  opts.JSONFormat = true;
  auto dup = FdOutput::Duplicate(2);
  if (dup.ok()) {
    opts.Output = *dup;
  } else {
    opts.Output = std::make_shared<FdOutput>(2);
  }
  return opts;
}

}  // namespace logging
