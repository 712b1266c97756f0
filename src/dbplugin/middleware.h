// DatabaseErrorSanitizerMiddleware: a Database that forwards every operation to the engine it
// wraps and scrubs secrets and connection URLs out of the errors that come back. It holds no
// state of its own, so it is as thread-safe as the wrapped engine and its secrets function.
#ifndef DBPLUGIN_MIDDLEWARE_H_
#define DBPLUGIN_MIDDLEWARE_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "dbplugin/database.h"

namespace dbplugin {

// Returns secret text -> replacement text. It is called afresh for every error, from any RPC
// thread, possibly while another thread runs the engine's Initialize that replaces the secrets:
// the function must therefore read them safely (under a lock of its own or from a copy taken
// under one) and must not wait for the engine's operation lock, which a long call may hold.
using Secrets = std::map<std::string, std::string>;
using SecretsFn = std::function<Secrets()>;

// The error that replaces every error that holds a URL error anywhere in its chain.
inline constexpr const char kURLErrorReplacement[] = "unable to parse connection url";

// Scrubs `err`: a URL error anywhere in the chain gives exactly "unable to parse connection
// url"; otherwise each non-empty secret is replaced (a status error keeps its code, a plain
// error becomes text only). With no function or only empty secrets `err` comes back unchanged.
base::Error Sanitize(const base::Error& err, const SecretsFn& secrets_fn);
base::Error Sanitize(const base::Error& err, const Secrets& secrets);

// `text` with every non-empty secret replaced, as Sanitize replaces them in an error's text.
std::string ScrubText(std::string text, const SecretsFn& secrets_fn);
std::string ScrubText(std::string text, const Secrets& secrets);

class DatabaseErrorSanitizerMiddleware : public Database, public PluginVersioner {
 public:
  // Wraps `next`; `secrets_fn` may be empty (then only URL errors are replaced).
  DatabaseErrorSanitizerMiddleware(std::shared_ptr<Database> next, SecretsFn secrets_fn);

  base::Result<InitializeResponse> Initialize(const base::Context& ctx,
                                              const InitializeRequest& request) override;
  base::Result<NewUserResponse> NewUser(const base::Context& ctx,
                                        const NewUserRequest& request) override;
  base::Result<UpdateUserResponse> UpdateUser(const base::Context& ctx,
                                              const UpdateUserRequest& request) override;
  base::Result<DeleteUserResponse> DeleteUser(const base::Context& ctx,
                                              const DeleteUserRequest& request) override;
  base::Result<std::string> Type() override;
  base::Status Close() override;

  // The wrapped engine's version when it offers one, EmptyPluginVersion otherwise; unscrubbed.
  dbplugin::PluginVersion PluginVersion() override;

  // The wrapped engine.
  const std::shared_ptr<Database>& NextForTesting() const { return next_; }

 private:
  template <typename T>
  base::Result<T> Scrub(base::Result<T> result) const;

  std::shared_ptr<Database> next_;
  SecretsFn secrets_fn_;
};

}  // namespace dbplugin

#endif  // DBPLUGIN_MIDDLEWARE_H_
