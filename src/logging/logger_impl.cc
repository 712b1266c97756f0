/*
 * Filters, formats and writes log lines, and derives sub-loggers that share their origin's lock
 * and output. LogAt checks the level, takes the time and then, under the line lock, has LogJSON or
 * LogPlain fill the Writer's buffer before flushing it. Named, ResetNamed and WithArgs copy the
 * logger, change the copy and pass it to Sublogger, which settles how its level relates to this
 * one's. The line lock guards writer_ and the colours, while level_mu_ orders level changes under
 * sync_parent_level_.
 */
#include "logging/logger_impl.h"

#include <unistd.h>

#include <algorithm>
#include <map>

#include "logging/text_form.h"

namespace logging {

namespace {

// The line lock of a tree whose options name none.
class MutexLocker final : public Locker {
 public:
  void Lock() ACQUIRE() override { mu_.Lock(); }
  void Unlock() RELEASE() override { mu_.Unlock(); }

 private:
  base::Mutex mu_;
};

// Holds a tree's line lock for its scope.
class SCOPED_CAPABILITY LockerLock {
 public:
  explicit LockerLock(Locker* l) ACQUIRE(l) : l_(l) { l_->Lock(); }
  ~LockerLock() RELEASE() { l_->Unlock(); }
  LockerLock(const LockerLock&) = delete;
  LockerLock& operator=(const LockerLock&) = delete;

 private:
  // Not owned: the logger whose mutex_ this points to must outlive the scope.
  Locker* const l_;
};

}  // namespace

const Value& LineArgs::ExtraKey() {
  static const Value kKey("EXTRA_VALUE_AT_END");
  return kKey;
}

LineArgs LineArgs::Split(std::span<const Value> implied, std::span<const Value> args) {
  LineArgs la;
  la.implied = implied;
  la.args = args;
  la.any = !implied.empty() || !args.empty();
  // With no implied pairs, the arguments {"a", 1, "b"} leave the pair a=1 and the orphan "b",
  // which becomes extra, or stacktrace if it is of that kind.
  if ((implied.size() + args.size()) % 2 == 1) {
    // Implied lists are always even, so the orphan is the call's last argument.
    std::span<const Value>& from = args.empty() ? la.implied : la.args;
    // The pointer stays good after the span is shortened, since the element itself stays in the
    // caller's storage.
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

LoggerImpl::LoggerImpl(const LoggerOptions& opts)
    : json_(opts.json_format),
      json_escape_enabled_(!opts.json_escape_disabled),
      caller_offset_(opts.include_location ? opts.additional_location_offset + 3 : 0),
      name_(opts.name),
      time_format_(opts.time_format),
      time_fn_(opts.time_fn),
      disable_time_(opts.disable_time),
      mutex_(opts.mutex ? opts.mutex : std::make_shared<MutexLocker>()),
      header_color_(kColorOff),
      field_color_(kColorOff),
      exclude_(opts.exclude),
      independent_levels_(opts.independent_levels),
      sync_parent_level_(opts.sync_parent_level),
      sublogger_hook_(opts.sublogger_hook),
      base_cell_(
          std::make_shared<LevelCell>(opts.level != kLevelNone ? opts.level : kDefaultLevel)),
      level_mu_(std::make_shared<base::Mutex>()),
      level_(base_cell_.get()),
      cur_epoch_(std::make_shared<std::atomic<uint64_t>>(0)) {
  // The colour goes to the tag only, to the tag and the keys, or to the whole line.
  ColorOption line_color = kColorOff;
  // When both header options are set, this one wins and the keys stay uncoloured.
  if (opts.color_header_only) {
    header_color_ = opts.color;
  } else if (opts.color_header_and_fields) {
    header_color_ = opts.color;
    field_color_ = opts.color;
  } else {
    line_color = opts.color;
  }
  // The writer must exist before SetColorization, which asks its output about colour support.
  writer_ = std::make_shared<Writer>(opts.output ? opts.output : DefaultOutput(), line_color);
  SetColorization(opts);
}

LoggerImpl::LoggerImpl(const LoggerImpl& from)
    : std::enable_shared_from_this<LoggerImpl>(),
      json_(from.json_),
      json_escape_enabled_(from.json_escape_enabled_),
      caller_offset_(from.caller_offset_),
      name_(from.name_),
      time_format_(from.time_format_),
      time_fn_(from.time_fn_),
      disable_time_(from.disable_time_),
      mutex_(from.mutex_),
      implied_(from.implied_),
      exclude_(from.exclude_),
      independent_levels_(from.independent_levels_),
      sync_parent_level_(from.sync_parent_level_),
      sublogger_hook_(from.sublogger_hook_),
      base_cell_(from.base_cell_),
      level_mu_(from.level_mu_),
      level_(from.level_.load()),
      cur_epoch_(from.cur_epoch_),
      set_epoch_(from.set_epoch_.load()),
      own_epoch_(from.own_epoch_.load()),
      parent_(from.parent_),
      // Only under sync_parent_level can the copy point at a cell that `from` alone owns.
      source_(from.sync_parent_level_ ? from.weak_from_this().lock() : nullptr) {
  // ResetOutput can swap these three at any time under the line lock, so they are copied here in
  // the body and not in the initialiser list. The copy starts without an own_cell_, so its first
  // SetLevel under sync_parent_level_ makes a new one.
  LockerLock lock(from.mutex_.get());
  writer_ = from.writer_;
  header_color_ = from.header_color_;
  field_color_ = from.field_color_;
}

void LoggerImpl::SetColorization(const LoggerOptions& opts) {
  if (opts.color != kAutoColor) return;
  bool on = true;
  Output* out = writer_->output();
  // The output's own answer comes first, then a terminal check on its descriptor. An output that
  // offers neither keeps its colours.
  if (auto* c = dynamic_cast<ColorCapable*>(out)) {
    on = c->SupportsColor();
  } else if (auto* f = dynamic_cast<HasFd*>(out)) {
    on = isatty(f->Fd()) == 1;
  }
  if (!on) {
    // Keys are cleared too: escapes have no place on an output without colour.
    header_color_ = kColorOff;
    field_color_ = kColorOff;
    writer_->color = kColorOff;
  }
}

void LoggerImpl::LogAt(Level level, std::string_view msg, std::span<const Value> args,
                       Caller caller) {
  // Runs before the clock and the lock, so a filtered line costs little more than reading the
  // level. At info (3) a debug line (2) stops here.
  if (level < GetLevel()) return;
  LocalTime t;
  // Taken before waiting for the lock, so the time is that of the call; lines from competing
  // threads can therefore appear slightly out of time order.
  if (!disable_time_) t = time_fn_ ? time_fn_() : Now();
  LockerLock lock(mutex_.get());
  // The callback runs with the line lock held, so a line it logged through the same tree would try
  // to take that lock again.
  if (exclude_ && exclude_(level, msg, args)) return;
  Writer& w = *writer_;
  if (json_) {
    LogJSON(w, t, level, msg, args, caller);
  } else {
    LogPlain(w, t, level, msg, args, caller);
  }
  if (w.b.empty()) return;  // the encoder refused the line
  (void)w.Flush(level);     // a lost line does not stop logging
}

Level LoggerImpl::GetLevel() const {
  if (sync_parent_level_) {
    const uint64_t cur = cur_epoch_->load(std::memory_order_acquire);
    // Equal epochs mean no SetLevel has happened in the tree since this logger last looked, so the
    // usual read needs no mutex.
    if (cur != own_epoch_.load(std::memory_order_acquire)) {
      // A SetLevel happened somewhere in the tree: follow the most recent one made on this
      // logger or an ancestor.
      base::MutexLock lock(level_mu_.get());
      const LoggerImpl* best = this;
      uint64_t best_epoch = set_epoch_.load();
      for (const LoggerImpl* p = parent_.get(); p != nullptr; p = p->parent_.get()) {
        const uint64_t e = p->set_epoch_.load();
        // If the root is set at epoch 1, this logger at 2 and the root again at 3, then 3 > 2
        // picks the root's cell. A change on a sibling raises the tree's epoch but is not on this
        // path, so the level stays as it was.
        if (e > best_epoch) {
          best = p;
          best_epoch = e;
        }
      }
      // The cell pointer is stored before the epoch: a reader that finds the epochs equal skips
      // the mutex and must already see the new cell. The parent_ chain keeps an ancestor, and with
      // it its cell, alive.
      level_.store(best->level_.load());
      own_epoch_.store(cur_epoch_->load());
    }
  }
  return static_cast<Level>(
      level_.load(std::memory_order_acquire)->load(std::memory_order_relaxed));
}

void LoggerImpl::SetLevel(Level level) {
  if (!sync_parent_level_) {
    // Writes through to the current cell, so every logger pointing at the same cell sees the
    // change at once.
    level_.load()->store(level);
    return;
  }
  // Only this logger ever writes its own cell, and only it and its descendants read it, each of
  // which would take it on its next read anyway: so one own cell serves every SetLevel.
  base::MutexLock lock(level_mu_.get());
  if (!own_cell_) {
    own_cell_ = std::make_shared<LevelCell>(level);
  } else {
    own_cell_->store(level);
  }
  level_.store(own_cell_.get());
  // Drawn under level_mu_, so epochs rise in the order the calls take effect. Storing it as
  // own_epoch_ as well spares this logger a search on its next read.
  const uint64_t e = cur_epoch_->fetch_add(1) + 1;
  set_epoch_.store(e);
  own_epoch_.store(e);
}

std::shared_ptr<Logger> LoggerImpl::Sublogger(std::shared_ptr<LoggerImpl> copy) {
  // The level is wired up before the hook runs, so the hook gets a finished logger. With both
  // options set, independent levels win: the new cell starts at the level in effect now and no
  // parent is recorded.
  if (independent_levels_) {
    copy->base_cell_ = std::make_shared<LevelCell>(GetLevel());
    copy->level_.store(copy->base_cell_.get());
  } else if (sync_parent_level_) {
    copy->parent_ = shared_from_this();
  }
  std::shared_ptr<Logger> out = copy;
  if (sublogger_hook_) {
    std::shared_ptr<Logger> hooked = sublogger_hook_(out);
    // A hook that returns null leaves the plain copy in use.
    if (hooked) out = std::move(hooked);
  }
  return out;
}

std::shared_ptr<Logger> LoggerImpl::Named(std::string_view name) {
  auto copy = std::make_shared<LoggerImpl>(*this);
  // "a" and then "b" gives "a.b".
  if (!copy->name_.empty()) {
    copy->name_.push_back('.');
    copy->name_.append(name);
  } else {
    copy->name_ = std::string(name);
  }
  return Sublogger(std::move(copy));
}

std::shared_ptr<Logger> LoggerImpl::ResetNamed(std::string_view name) {
  auto copy = std::make_shared<LoggerImpl>(*this);
  copy->name_ = std::string(name);
  return Sublogger(std::move(copy));
}

// The pairs {"b", 1, "a", 2, 7} become a=2, b=1 and EXTRA_VALUE_AT_END=7, in that order. Giving
// the odd value a key keeps the implied list even, which LineArgs::Split relies on.
std::shared_ptr<Logger> LoggerImpl::WithArgs(std::span<const Value> args) {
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
    // Values are stored as owned copies because the arguments are valid for this call only. A
    // repeated key overwrites the value but enters the key list once.
    auto [it, inserted] = values.insert_or_assign(key, v.Owned());
    if (inserted) keys.push_back(std::move(key));
  };
  // Implied pairs go in first so that the new arguments override them.
  for (size_t i = 0; i + 1 < implied_.size(); i += 2) add(implied_[i], implied_[i + 1]);
  for (size_t i = 0; i + 1 < args.size(); i += 2) add(args[i], args[i + 1]);
  std::sort(keys.begin(), keys.end());

  auto copy = std::make_shared<LoggerImpl>(*this);
  copy->implied_.clear();
  copy->implied_.reserve(keys.size() * 2 + 2);
  for (std::string& k : keys) {
    // The lookup must come before k is moved from on the next line.
    Value v = values.at(k);
    copy->implied_.emplace_back(std::move(k));
    copy->implied_.push_back(std::move(v));
  }
  if (extra != nullptr) {
    copy->implied_.emplace_back(LineArgs::ExtraKey().Owned());
    copy->implied_.push_back(extra->Owned());
  }
  return Sublogger(std::move(copy));
}

std::shared_ptr<LineLogger> LoggerImpl::StandardLogger(const StandardLoggerOptions& opts) {
  return std::make_shared<LineLogger>(StandardWriter(opts));
}

// Copies the logger directly and not through Sublogger, so the hook is not run and, even with
// independent levels, the copy keeps sharing this logger's level cell.
std::shared_ptr<StdlogAdapter> LoggerImpl::StandardWriter(const StandardLoggerOptions& opts) {
  // The adapter's copy passes each writer's position through (WriteAt), so it needs no extra
  // call levels skipped.
  return std::make_shared<StdlogAdapter>(std::make_shared<LoggerImpl>(*this), opts);
}

base::Status LoggerImpl::ResetOutput(const LoggerOptions& opts) {
  if (!opts.output) return base::Error::New("given output is nil");
  LockerLock lock(mutex_.get());
  // A new Writer replaces the pointer and the old one is left unaltered, since loggers copied
  // earlier still hold it.
  writer_ = std::make_shared<Writer>(opts.output, opts.color);
  SetColorization(opts);
  return base::OkStatus();
}

base::Status LoggerImpl::ResetOutputWithFlush(const LoggerOptions& opts, Flushable* flushable) {
  if (!opts.output) return base::Error::New("given output is nil");
  if (flushable == nullptr) return base::Error::New("flushable is nil");
  LockerLock lock(mutex_.get());
  // Flushing under the line lock keeps this tree's lines from slipping in between the flush and
  // the switch. On failure the early return leaves writer_ untouched.
  RETURN_IF_ERROR(flushable->Flush());
  writer_ = std::make_shared<Writer>(opts.output, opts.color);
  SetColorization(opts);
  return base::OkStatus();
}

std::shared_ptr<Logger> New(const LoggerOptions& opts) {
  return std::make_shared<LoggerImpl>(opts);
}

LoggerOptions ProcessLoggerOptions() {
  LoggerOptions opts;
  opts.level = kLevelTrace;
  opts.json_format = true;
  auto dup = FdOutput::Duplicate(2);
  if (dup.ok()) {
    opts.output = *dup;
  } else {
    // Without a duplicate the lines go to descriptor 2 itself, and so follow any later redirection
    // of it.
    opts.output = std::make_shared<FdOutput>(2);
  }
  return opts;
}

}  // namespace logging
