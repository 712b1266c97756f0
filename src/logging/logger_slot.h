// LoggerSlot: where a logger will be once it exists. Parts made before the process logger (the
// engines, which the entry makes before the serve routine starts the logger) hold a slot and
// write through whatever logger it holds when they log; lines logged while it is empty are
// dropped. Thread-safe.
#ifndef LOGGING_LOGGER_SLOT_H_
#define LOGGING_LOGGER_SLOT_H_

#include <memory>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "logging/logger.h"

namespace logging {

class LoggerSlot {
 public:
  LoggerSlot() = default;
  explicit LoggerSlot(std::shared_ptr<Logger> logger) : logger_(std::move(logger)) {}
  LoggerSlot(const LoggerSlot&) = delete;
  LoggerSlot& operator=(const LoggerSlot&) = delete;

  // Makes `logger` the one lines go to from now on.
  void Set(std::shared_ptr<Logger> logger) EXCLUDES(mu_) {
    base::MutexLock hold(&mu_);
    logger_ = std::move(logger);
  }
  // The logger now held; null while the slot is empty.
  std::shared_ptr<Logger> Get() const EXCLUDES(mu_) {
    base::MutexLock hold(&mu_);
    return logger_;
  }

 private:
  mutable base::Mutex mu_;
  std::shared_ptr<Logger> logger_ GUARDED_BY(mu_);
};

}  // namespace logging

#endif  // LOGGING_LOGGER_SLOT_H_
