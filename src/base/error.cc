/*
 * Builds errors as shared, immutable nodes and searches the trees they form. Each factory fills a
 * new Rep and then hands it over as const, so a cause exists before the error that wraps it and no
 * cycle can arise. Is and FindKind rely on that: they recurse through the causes depth first and
 * must come to an end.
 */
#include "base/error.h"

#include "base/quote.h"

namespace base {

Error Error::New(std::string text) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(text);
  return Error(std::move(rep));
}

Error Error::Wrap(std::string text, Error cause) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(text);
  rep->causes.push_back(std::move(cause));
  return Error(std::move(rep));
}

Error Error::WrapAll(std::string text, std::vector<Error> causes) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(text);
  rep->causes = std::move(causes);
  return Error(std::move(rep));
}

Error Error::URL(std::string op, std::string url, Error cause) {
  auto rep = std::make_shared<Rep>();
  // The cause's text is read here, before the cause is moved from below.
  rep->text = op + " " + Quote(url) + ": " + cause.text();
  rep->kind = ErrorKind::kURL;
  rep->causes.push_back(std::move(cause));
  return Error(std::move(rep));
}

Error Error::Status(int code, std::string message) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(message);
  rep->kind = ErrorKind::kStatus;
  rep->code = code;
  return Error(std::move(rep));
}

bool Error::Is(const Error& target) const {
  if (SameAs(target)) return true;
  for (const Error& c : rep_->causes) {
    if (c.Is(target)) return true;
  }
  return false;
}

const Error* Error::FindKind(ErrorKind kind) const {
  if (rep_->kind == kind) return this;
  for (const Error& c : rep_->causes) {
    // The pointer leads into this error's own cause list, so it stays valid only while some copy
    // keeps that Rep alive.
    if (const Error* found = c.FindKind(kind)) return found;
  }
  return nullptr;
}

const Error& ErrCanceled() {
  // The object is never deleted, so the reference stays usable during program exit, and each call
  // returns the same identity for Is to match.
  static const Error* const kErr = new Error(Error::New("context canceled"));
  return *kErr;
}

const Error& ErrDeadlineExceeded() {
  static const Error* const kErr = new Error(Error::New("context deadline exceeded"));
  return *kErr;
}

const Error& ErrEOF() {
  static const Error* const kErr = new Error(Error::New("EOF"));
  return *kErr;
}

}  // namespace base
