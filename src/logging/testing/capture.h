// Test helpers for the logger: an output that keeps what it is given, and a fixed clock.
// Capture is safe from any thread.
#ifndef LOGGING_TESTING_CAPTURE_H_
#define LOGGING_TESTING_CAPTURE_H_

#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "logging/logger.h"

namespace logging::testing {

// Keeps every block written.
class Capture : public Output {
 public:
  base::Status Write(std::string_view block) override EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    writes_.emplace_back(block);
    return base::OkStatus();
  }
  std::vector<std::string> writes() const EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    return writes_;
  }
  // Everything written, concatenated.
  std::string all() const {
    std::string s;
    for (const std::string& w : writes()) s += w;
    return s;
  }

 private:
  mutable base::Mutex mu_;
  std::vector<std::string> writes_ GUARDED_BY(mu_);
};

// 2024-03-09T17:05:42.031337 at +01:00.
inline LocalTime FixedTime() { return LocalTime{1710000342031337000, 3600}; }
inline constexpr char kTextStamp[] = "2024-03-09T17:05:42.031+0100";
inline constexpr char kJSONStamp[] = "2024-03-09T17:05:42.031337+01:00";

// Options for a logger at trace level writing to `out` with the fixed clock.
inline LoggerOptions TestOptions(std::shared_ptr<Output> out, bool json) {
  LoggerOptions o;
  o.level = kLevelTrace;
  o.output = std::move(out);
  o.json_format = json;
  o.time_fn = FixedTime;
  return o;
}

}  // namespace logging::testing

#endif  // LOGGING_TESTING_CAPTURE_H_
