#include "dbplugin/middleware.h"

#include <utility>

#include "base/placeholders.h"

namespace dbplugin {

base::Error Sanitize(const base::Error& err, const SecretsFn& secrets_fn) {
  if (err.FindKind(base::ErrorKind::kURL) != nullptr) {
    return base::Error::New(kURLErrorReplacement);
  }
  if (!secrets_fn) return err;
  base::Error current = err;
  for (const auto& [secret, replacement] : secrets_fn()) {
    if (secret.empty()) continue;
    const base::Error* status = current.FindKind(base::ErrorKind::kStatus);
    if (status != nullptr) {
      // A wrapped status is rebuilt from the outer error's whole text, so nothing that the
      // wrapping added can carry the secret past us.
      current = base::Error::Status(status->code(),
                                    base::ReplaceAll(current.text(), secret, replacement));
    } else {
      current = base::Error::New(base::ReplaceAll(current.text(), secret, replacement));
    }
  }
  return current;
}

std::string ScrubText(std::string text, const SecretsFn& secrets_fn) {
  if (!secrets_fn) return text;
  for (const auto& [secret, replacement] : secrets_fn()) {
    if (!secret.empty()) text = base::ReplaceAll(text, secret, replacement);
  }
  return text;
}

DatabaseErrorSanitizerMiddleware::DatabaseErrorSanitizerMiddleware(std::shared_ptr<Database> next,
                                                                   SecretsFn secrets_fn)
    : next_(std::move(next)), secrets_fn_(std::move(secrets_fn)) {}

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
  auto* versioner = dynamic_cast<PluginVersioner*>(next_.get());
  if (versioner == nullptr) return kEmptyPluginVersion;
  return versioner->PluginVersion();
}

}  // namespace dbplugin
