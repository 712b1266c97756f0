// Oracle errors as the simulated database reports them: a positive error number and the message
// text that follows "ORA-nnnnn: ". Values; safe to copy between threads.
#ifndef TOOLS_ORACLE_STANDIN_ORA_ERROR_H_
#define TOOLS_ORACLE_STANDIN_ORA_ERROR_H_

#include <optional>
#include <string>
#include <string_view>

namespace oracle_standin {

struct OraError {
  int code = 0;
  std::string message;  // without the "ORA-nnnnn: " prefix

  // "ORA-01017: invalid username/password; logon denied", as the client library reports it.
  std::string Text() const;
};

// The error `code` with its standard message; "%s" in the message is filled with `arg`.
OraError Ora(int code, std::string_view arg = {}, std::string_view arg2 = {});

// The error `code` with a message given in full.
OraError OraText(int code, std::string message);

// True for the numbers after which a client must drop its connection.
bool IsConnectionLost(int code);

// Result of a step of the simulation: nothing, or the error that stopped it.
using MaybeError = std::optional<OraError>;

}  // namespace oracle_standin

#endif  // TOOLS_ORACLE_STANDIN_ORA_ERROR_H_
