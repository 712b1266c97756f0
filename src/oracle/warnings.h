// Warnings: the engine's warning log lines, for what a host cannot learn from an operation's
// result (a user left behind by a failed creation, a password changed under a call that ended,
// the statement that failed, configuration keys that had no effect). Every text and error in a
// line passes the error scrubber's treatment first, so a line never carries the administrator
// password nor a secret of the operation. Thread-safe.
#ifndef ORACLE_WARNINGS_H_
#define ORACLE_WARNINGS_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "dbplugin/middleware.h"
#include "logging/logger_slot.h"
#include "logging/value.h"

namespace oracle {

class Warnings {
 public:
  // Lines go to the logger that `log` holds when they are written (none when `log` is null or
  // empty); `secrets` are those of the error scrubber.
  Warnings(std::shared_ptr<logging::LoggerSlot> log, dbplugin::SecretsFn secrets);

  // One warning line: `message`, then each field. Texts (also inside lists) and errors are
  // scrubbed of the scrubber's secrets and of `operation_secrets` (a password the operation
  // sets), each replaced by "[password]".
  void Warn(std::string_view message, const std::vector<logging::Field>& fields,
            const std::vector<std::string>& operation_secrets = {}) const;

  // The line for a statement that failed: the operation, its position in the statement list
  // (from 1), its text before the placeholders were filled, and the error.
  void StatementFailed(std::string_view operation, size_t position, std::string_view statement,
                       const base::Error& err,
                       const std::vector<std::string>& operation_secrets = {}) const;

 private:
  std::shared_ptr<logging::LoggerSlot> log_;
  dbplugin::SecretsFn secrets_;
};

}  // namespace oracle

#endif  // ORACLE_WARNINGS_H_
