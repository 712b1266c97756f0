/*
 * Forwards each database operation to the wrapped engine and cleans the error that comes back.
 * Scrub returns a success untouched and passes a failure to Sanitize, which swaps a URL error for
 * one fixed text or rewrites the message through ScrubText. The secrets are fetched after the
 * operation has returned, so a failure is scrubbed with the values in force by then.
 */
#include "dbplugin/middleware.h"

#include <algorithm>
#include <utility>

#include "base/placeholders.h"

namespace dbplugin {

base::Error Sanitize(const base::Error& err, const SecretsFn& secrets_fn) {
  // Calling an empty std::function would throw, so it is replaced by an empty map; URL errors are
  // still caught in the other overload.
  return Sanitize(err, secrets_fn ? secrets_fn() : Secrets{});
}

base::Error Sanitize(const base::Error& err, const Secrets& secrets) {
  // This comes before the check for usable secrets, so that a URL error is replaced even when
  // there are none.
  if (err.FindKind(base::ErrorKind::kURL) != nullptr) {
    return base::Error::New(kURLErrorReplacement);
  }
  const bool any = std::any_of(secrets.begin(), secrets.end(),
                               [](const auto& entry) { return !entry.first.empty(); });
  // Returning the error itself keeps its chain of causes for callers that match on them.
  if (!any) return err;
  std::string text = ScrubText(err.text(), secrets);
  // A wrapped status is rebuilt from the outer error's whole text, so nothing that the wrapping
  // added can carry the secret past us.
  if (const base::Error* status = err.FindKind(base::ErrorKind::kStatus); status != nullptr) {
    return base::Error::Status(status->code(), std::move(text));
  }
  // The causes are dropped on purpose of the result: they would still hold the unscrubbed text.
  return base::Error::New(std::move(text));
}

std::string ScrubText(std::string text, const SecretsFn& secrets_fn) {
  if (!secrets_fn) return text;
  return ScrubText(std::move(text), secrets_fn());
}

std::string ScrubText(std::string text, const Secrets& secrets) {
  // Entries apply in key order to the text as already changed, so a later secret can match inside
  // an earlier replacement.
  for (const auto& [secret, replacement] : secrets) {
    if (!secret.empty()) text = base::ReplaceAll(text, secret, replacement);
  }
  return text;
}

DatabaseErrorSanitizerMiddleware::DatabaseErrorSanitizerMiddleware(std::shared_ptr<Database> next,
                                                                   SecretsFn secrets_fn)
    : next_(std::move(next)), secrets_fn_(std::move(secrets_fn)) {}

// Private and called only by the members below, so the template can be defined outside the header.
template <typename T>
base::Result<T> DatabaseErrorSanitizerMiddleware::Scrub(base::Result<T> result) const {
  if (result.ok()) return result;
  return Sanitize(result.error(), secrets_fn_);
}

base::Result<InitializeResponse> DatabaseErrorSanitizerMiddleware::Initialize(
    const base::Context& ctx, const InitializeRequest& request) {
  return Scrub(next_->Initialize(ctx, request));
}

base::Result<NewUserResponse> DatabaseErrorSanitizerMiddleware::NewUser(
    const base::Context& ctx, const NewUserRequest& request) {
  return Scrub(next_->NewUser(ctx, request));
}

base::Result<UpdateUserResponse> DatabaseErrorSanitizerMiddleware::UpdateUser(
    const base::Context& ctx, const UpdateUserRequest& request) {
  return Scrub(next_->UpdateUser(ctx, request));
}

base::Result<DeleteUserResponse> DatabaseErrorSanitizerMiddleware::DeleteUser(
    const base::Context& ctx, const DeleteUserRequest& request) {
  return Scrub(next_->DeleteUser(ctx, request));
}

base::Result<std::string> DatabaseErrorSanitizerMiddleware::Type() { return Scrub(next_->Type()); }

base::Status DatabaseErrorSanitizerMiddleware::Close() { return Scrub(next_->Close()); }

dbplugin::PluginVersion DatabaseErrorSanitizerMiddleware::PluginVersion() {
  // Offering a version is a separate interface that an engine need not implement, hence the
  // runtime cast.
  auto* versioner = dynamic_cast<PluginVersioner*>(next_.get());
  if (versioner == nullptr) return kEmptyPluginVersion;
  return versioner->PluginVersion();
}

}  // namespace dbplugin
