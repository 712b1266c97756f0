// Error values: a text, optional causes, an optional kind (URL failure, gRPC status) and an
// identity. Errors are immutable and cheap to copy; copies share identity, so a sentinel can be
// recognised through any amount of wrapping. All methods are safe to call from any thread.
#ifndef BASE_ERROR_H_
#define BASE_ERROR_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// What an error says about itself beyond its text.
enum class ErrorKind {
  kPlain,   // an ordinary error
  kURL,     // a connection URL could not be parsed or reached; its text may repeat the URL
  kStatus,  // a gRPC status with a code
};

class Error {
 public:
  // A plain error with this text and no cause.
  static Error New(std::string text);
  // An error with this text that keeps `cause` reachable (what "%w" does).
  static Error Wrap(std::string text, Error cause);
  // An error with this text that keeps every one of `causes` reachable.
  static Error WrapAll(std::string text, std::vector<Error> causes);
  // A URL error: text is `op` + " " + quoted url + ": " + cause text.
  static Error URL(std::string op, std::string url, Error cause);
  // A gRPC status error; its text is the message.
  static Error Status(int code, std::string message);

  const std::string& text() const { return rep_->text; }
  ErrorKind kind() const { return rep_->kind; }
  // The status code for kStatus errors, 2 (Unknown) for any other kind.
  int code() const { return rep_->code; }
  // Directly wrapped causes, in order (empty for an unwrapped error).
  const std::vector<Error>& causes() const { return rep_->causes; }

  // True when both values are the same error (not merely equal texts).
  bool SameAs(const Error& other) const { return rep_ == other.rep_; }
  // True when this error or any error it wraps, at any depth, is `target`.
  bool Is(const Error& target) const;
  // The first error in the chain (this one included, depth first) of the given kind, or null.
  const Error* FindKind(ErrorKind kind) const;

 private:
  struct Rep {
    std::string text;
    ErrorKind kind = ErrorKind::kPlain;
    int code = 2;
    std::vector<Error> causes;
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

// The error of an operation whose context was cancelled: "context canceled".
const Error& ErrCanceled();
// The error of an operation whose context's deadline passed: "context deadline exceeded".
const Error& ErrDeadlineExceeded();
// End of input: "EOF".
const Error& ErrEOF();

}  // namespace base

#endif  // BASE_ERROR_H_
