// Sub-loggers, levels, filtering, hooks and output replacement.
#include "logging/logger.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/mutex.h"
#include "base/testing/stress.h"
#include "logging/testing/capture.h"

namespace logging {
namespace {

// A root logger writing to a Capture, with `out` kept at hand for reading back. Only the fields
// copied in the constructor are taken from `o`; setting another option there has no effect until
// it is copied here as well.
struct Tree {
  std::shared_ptr<logging::testing::Capture> out = std::make_shared<logging::testing::Capture>();
  std::shared_ptr<Logger> root;
  // `out` has its default initializer run before this body, so TestOptions already receives a live
  // capture.
  explicit Tree(LoggerOptions o = {}, bool json = false) {
    LoggerOptions t = TestOptions(out, json);
    t.disable_time = true;
    t.name = o.name;
    // kLevelNone counts as "not given" and leaves the level from TestOptions. A test that wants
    // kLevelNone itself has to call SetLevel on the root, as LevelPredicates does.
    if (o.level != kLevelNone) t.level = o.level;
    t.independent_levels = o.independent_levels;
    t.sync_parent_level = o.sync_parent_level;
    t.exclude = o.exclude;
    t.sublogger_hook = o.sublogger_hook;
    t.mutex = o.mutex;
    t.time_fn = o.time_fn ? o.time_fn : t.time_fn;
    // Lines carry a timestamp only when the test brings its own clock; the others can then compare
    // whole lines without one.
    t.disable_time = !o.time_fn;
    root = New(t);
  }
};

// Named joins with a dot to the receiver's name, ResetNamed replaces the full name, and both leave
// the receiver as it was, so "x.y" is still there for the final line.
TEST(LoggerTest, Names) {
  Tree t;
  auto x = t.root->Named("x");
  auto xy = x->Named("y");
  EXPECT_EQ(x->Name(), "x");
  EXPECT_EQ(xy->Name(), "x.y");
  EXPECT_EQ(xy->ResetNamed("z")->Name(), "z");
  EXPECT_EQ(t.root->Name(), "");
  xy->Info("m");
  EXPECT_EQ(t.out->all(), "[INFO]  x.y: m\n");
}

// With sorts its pairs by key and overwrites the value of a key already implied: a=2 becomes a=3
// in the same place. The call's own pairs follow unsorted, and an orphan goes last.
TEST(LoggerTest, ImpliedArgsSortedAndReplacedInPlace) {
  Tree t;
  auto w1 = t.root->With({"b", 1, "a", 2});
  w1->Info("m");
  auto w2 = w1->With({"a", 3, "c", 4});
  w2->Info("m", {"z", 0});
  auto w3 = w2->With({"odd"});
  w3->Info("m");
  EXPECT_EQ(t.out->all(),
            "[INFO]  m: a=2 b=1\n"
            "[INFO]  m: a=3 b=1 c=4 z=0\n"
            "[INFO]  m: a=3 b=1 c=4 EXTRA_VALUE_AT_END=odd\n");
  EXPECT_EQ(t.root->ImpliedArgs().size(), 0u);
  // ImpliedArgs is a flat list of keys and values, so two pairs count as four elements.
  EXPECT_EQ(w1->ImpliedArgs().size(), 4u);
}

// The logger must copy text it keeps, both a plain string and one within a list, since the caller
// may change or destroy the source before the line is logged.
TEST(LoggerTest, ImpliedArgsOwnTheirText) {
  Tree t;
  std::string value = "before";
  auto w = t.root->With({"k", value, "l", std::vector<std::string>{value}});
  // Six characters, as in "before", so the string can be overwritten in its existing buffer and a
  // logger that had kept a mere view would print the new text.
  value = "after!";
  w->Info("m");
  EXPECT_EQ(t.out->all(), "[INFO]  m: k=before l=[\"before\"]\n");
}

// Implied pairs are handled before the call's, and the later pair wins, so k=3 replaces k=1 and
// the key appears once.
TEST(LoggerTest, CallArgumentsOverrideImpliedInJSON) {
  Tree t({}, true);
  t.root->With({"k", 1, "j", 2})->Info("m", {"k", 3});
  EXPECT_EQ(t.out->all(), "{\"@level\":\"info\",\"@message\":\"m\",\"j\":2,\"k\":3}\n");
}

// Without independent_levels the tree has one level, so a change made on the sub-logger also
// silences the root.
TEST(LoggerTest, SharedLevelCell) {
  Tree t;
  auto sub = t.root->Named("s");
  sub->SetLevel(kLevelError);
  EXPECT_EQ(t.root->GetLevel(), kLevelError);
  t.root->Warn("dropped");
  sub->Warn("dropped");
  sub->Error("kept");
  EXPECT_EQ(t.out->all(), "[ERROR] s: kept\n");
}

// A sub-logger starts from the level its parent has at that moment (debug here); afterwards
// changes pass in neither direction.
TEST(LoggerTest, IndependentLevels) {
  LoggerOptions o;
  o.independent_levels = true;
  o.level = kLevelDebug;
  Tree t(o);
  auto sub = t.root->Named("s");
  EXPECT_EQ(sub->GetLevel(), kLevelDebug);
  sub->SetLevel(kLevelError);
  EXPECT_EQ(t.root->GetLevel(), kLevelDebug);
  t.root->SetLevel(kLevelTrace);
  EXPECT_EQ(sub->GetLevel(), kLevelError);
}

// Under sync_parent_level a logger follows the newest SetLevel made on itself or on an ancestor.
// The steps alternate between tree depths so that both age and position of a change matter.
TEST(LoggerTest, SyncParentLevelFollowsTheMostRecentChange) {
  LoggerOptions o;
  o.sync_parent_level = true;
  o.level = kLevelInfo;
  Tree t(o);
  auto child = t.root->Named("c");
  auto grandchild = child->Named("g");
  auto sibling = t.root->Named("s");

  child->SetLevel(kLevelError);  // reaches the child's descendants, not its parent
  EXPECT_EQ(child->GetLevel(), kLevelError);
  EXPECT_EQ(grandchild->GetLevel(), kLevelError);
  EXPECT_EQ(t.root->GetLevel(), kLevelInfo);
  EXPECT_EQ(sibling->GetLevel(), kLevelInfo);

  t.root->SetLevel(kLevelDebug);  // the newer change on the ancestor wins everywhere below it
  EXPECT_EQ(child->GetLevel(), kLevelDebug);
  EXPECT_EQ(grandchild->GetLevel(), kLevelDebug);
  EXPECT_EQ(sibling->GetLevel(), kLevelDebug);

  // The grandchild's own change is now the newest on its path, and the child above it keeps debug.
  grandchild->SetLevel(kLevelWarn);
  EXPECT_EQ(grandchild->GetLevel(), kLevelWarn);
  EXPECT_EQ(child->GetLevel(), kLevelDebug);
  // Now the child's change is newer, so it overrides the warn level the grandchild had set for
  // itself.
  child->SetLevel(kLevelTrace);
  EXPECT_EQ(grandchild->GetLevel(), kLevelTrace);
  auto later = child->Named("later");  // made after the change, it starts from it
  EXPECT_EQ(later->GetLevel(), kLevelTrace);
}

TEST(LoggerTest, LevelPredicates) {
  struct Case {
    Level level;
    bool trace, debug, info, warn, error;
  };
  // kLevelNone as a threshold is the odd row: IsDebug and the higher predicates hold, yet IsTrace
  // does not. At kLevelOff even IsError is false.
  const Case cases[] = {
      {kLevelNone, false, true, true, true, true},
      {kLevelTrace, true, true, true, true, true},
      {kLevelInfo, false, false, true, true, true},
      {kLevelError, false, false, false, false, true},
      {kLevelOff, false, false, false, false, false},
  };
  Tree t;
  for (const Case& c : cases) {
    t.root->SetLevel(c.level);
    EXPECT_EQ(t.root->IsTrace(), c.trace) << c.level;
    EXPECT_EQ(t.root->IsDebug(), c.debug) << c.level;
    EXPECT_EQ(t.root->IsInfo(), c.info) << c.level;
    EXPECT_EQ(t.root->IsWarn(), c.warn) << c.level;
    EXPECT_EQ(t.root->IsError(), c.error) << c.level;
  }
  EXPECT_EQ(New()->GetLevel(), kDefaultLevel);
}

// A line lock that counts how often it is taken, handed to the logger through
// LoggerOptions::mutex.
class CountingLocker : public Locker {
 public:
  void Lock() ACQUIRE() override {
    mu_.Lock();
    locks++;
  }
  void Unlock() RELEASE() override { mu_.Unlock(); }
  // Atomic because the test reads it without holding the lock.
  std::atomic<int> locks{0};

 private:
  base::Mutex mu_;
};

// The level check must come before the line lock and the clock, so that a disabled line costs
// neither.
TEST(LoggerTest, DroppedLinesTouchNothing) {
  auto locker = std::make_shared<CountingLocker>();
  auto clock_reads = std::make_shared<std::atomic<int>>(0);
  LoggerOptions o;
  o.level = kLevelOff;
  o.mutex = locker;
  // The lambda holds the counter by shared_ptr, so a copy of the clock kept in the logger's
  // options stays valid on its own.
  o.time_fn = [clock_reads] {
    (*clock_reads)++;
    return logging::testing::FixedTime();
  };
  Tree t(o);
  t.root->Error("not even errors");
  t.root->Log(static_cast<Level>(5), "m");
  EXPECT_TRUE(t.out->writes().empty());
  // Zero covers building the logger as well as both dropped calls.
  EXPECT_EQ(locker->locks.load(), 0);
  EXPECT_EQ(clock_reads->load(), 0);
  t.root->SetLevel(kLevelTrace);
  t.root->Trace("now");
  // One written line takes the lock once and reads the clock once; the SetLevel before it took no
  // line lock.
  EXPECT_EQ(locker->locks.load(), 1);
  EXPECT_EQ(clock_reads->load(), 1);
}

// The exclude function gets the call's arguments without the implied pair, counted in elements:
// one pair gives 2, none gives 0, two pairs give 4. It runs for excluded lines too, which is why
// `seen` has three entries.
TEST(LoggerTest, ExcludeSeesTheCallsOwnArguments) {
  std::vector<size_t> seen;
  LoggerOptions o;
  o.exclude = [&seen](Level level, std::string_view msg, std::span<const Value> args) {
    seen.push_back(args.size());
    return level == kLevelDebug || msg == "skip";
  };
  o.level = kLevelTrace;
  Tree t(o);
  auto w = t.root->With({"implied", 1});
  w->Debug("m", {"a", 1});
  w->Info("skip");
  w->Info("kept", {"a", 1, "b", 2});
  EXPECT_EQ(t.out->all(), "[INFO]  kept: implied=1 a=1 b=2\n");
  EXPECT_EQ(seen, (std::vector<size_t>{2, 0, 4}));
}

// The hook runs once per derived logger and not for the root. With keeps the name, so "a" is seen
// twice. Its result replaces the new logger: after "redirect" the line goes to other.root, without
// the name or k=1.
TEST(LoggerTest, SubloggerHookSeesEverySublogger) {
  std::vector<std::string> seen;
  // Declared before `t`, whose hook refers to it, so it is destroyed after `t`.
  Tree other;
  LoggerOptions o;
  o.sublogger_hook = [&](std::shared_ptr<Logger> l) {
    seen.push_back(l->Name());
    return l->Name() == "redirect" ? other.root : l;
  };
  Tree t(o);
  t.root->Named("a")->With({"k", 1})->ResetNamed("redirect")->Info("m");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "a", "redirect"}));
  EXPECT_EQ(other.out->all(), "[INFO]  m\n");
  EXPECT_TRUE(t.out->all().empty());
}

// An output that takes the level along with the text. Write fails and records nothing, so a line
// sent down the plain path would show up as a missing entry in `lines`.
class LevelCapture : public Output, public LevelWriter {
 public:
  base::Status Write(std::string_view) override { return base::Error::New("unexpected"); }
  base::Status LevelWrite(Level level, std::string_view block) override {
    lines.emplace_back(level, std::string(block));
    return base::OkStatus();
  }
  std::vector<std::pair<Level, std::string>> lines;
};

// Rejects each write but counts the attempts.
class FailingOutput : public Output {
 public:
  base::Status Write(std::string_view) override {
    calls++;
    return base::Error::New("disk full");
  }
  int calls = 0;
};

TEST(LoggerTest, OutputsThatTakeLevelsAndOutputsThatFail) {
  auto lw = std::make_shared<LevelCapture>();
  LoggerOptions o = logging::testing::TestOptions(lw, false);
  o.disable_time = true;
  New(o)->Warn("w");
  ASSERT_EQ(lw->lines.size(), 1u);
  EXPECT_EQ(lw->lines[0], std::make_pair(kLevelWarn, std::string("[WARN]  w\n")));

  auto failing = std::make_shared<FailingOutput>();
  auto log = New(logging::testing::TestOptions(failing, true));
  log->Info("a");
  log->Info("b");  // logging goes on after a failed write
  // Two attempts mean that the first failure was not remembered against the output.
  EXPECT_EQ(failing->calls, 2);
}

class FakeFlushable : public Flushable {
 public:
  explicit FakeFlushable(bool fail) : fail_(fail) {}
  base::Status Flush() override {
    flushes++;
    if (fail_) return base::Error::New("flush failed");
    return base::OkStatus();
  }
  int flushes = 0;

 private:
  bool fail_;
};

// Arguments are checked before anything changes: the output first, then the flushable, then the
// flush itself. Only after all succeed is the writer replaced, and only for the logger that was
// asked.
TEST(LoggerTest, ResetOutput) {
  Tree t;
  auto earlier = t.root->Named("earlier");
  // OutputResettable is an interface apart from Logger, so callers have to reach it by a cast that
  // may yield null.
  auto* resettable = dynamic_cast<OutputResettable*>(t.root.get());
  ASSERT_NE(resettable, nullptr);

  LoggerOptions none;
  EXPECT_EQ(resettable->ResetOutput(none).error().text(), "given output is nil");
  EXPECT_EQ(resettable->ResetOutputWithFlush(none, nullptr).error().text(), "given output is nil");

  auto second = std::make_shared<logging::testing::Capture>();
  LoggerOptions next;
  next.output = second;
  EXPECT_EQ(resettable->ResetOutputWithFlush(next, nullptr).error().text(), "flushable is nil");
  FakeFlushable bad(true);
  EXPECT_EQ(resettable->ResetOutputWithFlush(next, &bad).error().text(), "flush failed");
  // Shows that none of the four refused resets has moved the output.
  t.root->Info("still first");

  FakeFlushable good(false);
  ASSERT_TRUE(resettable->ResetOutputWithFlush(next, &good).ok());
  EXPECT_EQ(good.flushes, 1);
  t.root->Info("to second");
  // Made before the reset, this sub-logger still holds the writer it was copied with.
  earlier->Info("keeps first");

  auto third = std::make_shared<logging::testing::Capture>();
  next.output = third;
  ASSERT_TRUE(resettable->ResetOutput(next).ok());
  t.root->Info("to third");

  EXPECT_EQ(t.out->all(), "[INFO]  still first\n[INFO]  earlier: keeps first\n");
  EXPECT_EQ(second->all(), "[INFO]  to second\n");
  EXPECT_EQ(third->all(), "[INFO]  to third\n");
}

// Several sub-loggers share one line lock, so each line must reach the output whole and as a
// single write.
TEST(LoggerTest, ConcurrentLinesNeverInterleave) {
  Tree t({}, true);
  constexpr int kThreads = 4;
  const int lines = base::testing::StressCount(200);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&, i] {
      // Made inside the thread, so that deriving loggers from the shared root runs concurrently as
      // well.
      auto sub = t.root->Named("t" + std::to_string(i));
      for (int j = 0; j < lines; j++) sub->Info("line", {"j", j, "pad", std::string(100, 'x')});
    });
  }
  for (auto& th : threads) th.join();
  const auto writes = t.out->writes();
  ASSERT_EQ(writes.size(), static_cast<size_t>(kThreads * lines));
  for (const std::string& w : writes) {
    // The first newline being the last character proves there is just one, so no write holds two
    // lines.
    ASSERT_EQ(w.find('\n'), w.size() - 1);
    // rfind with position 0 is a prefix test; it does not search the rest of the line.
    ASSERT_EQ(w.rfind("{\"@level\":\"info\",\"@message\":\"line\",\"@module\":\"t", 0), 0u) << w;
  }
}

// Exercises level changes, creation of sub-loggers and logging at the same time; the only result
// checked is the final level, once the threads are done.
TEST(LoggerTest, LevelChangesWhileLogging) {
  LoggerOptions o;
  o.sync_parent_level = true;
  Tree t(o, true);
  auto child = t.root->Named("c");
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    const int changes = base::testing::StressCount(500);
    for (int i = 0; i < changes; i++) {
      t.root->SetLevel(i % 2 ? kLevelTrace : kLevelError);
      // This logger lives for one statement, so its level state is created and released again
      // while the other threads are logging.
      child->Named("g")->SetLevel(kLevelDebug);
    }
    stop = true;
  });
  std::vector<std::thread> loggers;
  for (int i = 0; i < 2; i++) {
    loggers.emplace_back([&] {
      while (!stop) child->Named("n")->Info("m", {"k", 1});
    });
  }
  // The setter is joined first: it sets `stop`, without which the logging loops would not end.
  setter.join();
  for (auto& th : loggers) th.join();
  t.root->SetLevel(kLevelWarn);
  // The child never set a level itself, so the root's last change must reach it.
  EXPECT_EQ(child->GetLevel(), kLevelWarn);
}

TEST(LoggerTest, ProcessLoggerOptions) {
  LoggerOptions o = ProcessLoggerOptions();
  EXPECT_EQ(o.level, kLevelTrace);
  EXPECT_TRUE(o.json_format);
  EXPECT_TRUE(o.name.empty());
  // The descriptor is reachable only if the output also implements HasFd; a null result ends the
  // test before it is used.
  auto* fd = dynamic_cast<HasFd*>(o.output.get());
  ASSERT_NE(fd, nullptr);
  EXPECT_NE(fd->Fd(), 2);  // a private duplicate, immune to later redirection
}

}  // namespace
}  // namespace logging
