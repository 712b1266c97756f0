// Oracle: the credential engine for Oracle databases. It creates users with generated names,
// rotates their passwords and drops them, running the host's statements or built-in ones on the
// pool of its SQLConnectionProducer.
// Thread-safety: every operation may be called from many threads at once. The user operations
// and Initialize hold the producer's lock while they work, so one instance runs one at a time
// and an operation sees the switches and template as a whole Initialize left them, never a
// mixture of an Initialize in progress and the configuration before it.
#ifndef ORACLE_ORACLE_H_
#define ORACLE_ORACLE_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "connutil/sql_connection_producer.h"
#include "dbplugin/database.h"
#include "sql/db.h"
#include "tmpl/string_template.h"

namespace oracle {

// The driver name and type of this engine.
inline constexpr const char kOracleTypeName[] = "oci8";

class Oracle : public dbplugin::Database {
 public:
  Oracle();

  base::Result<dbplugin::InitializeResponse> Initialize(
      const base::Context& ctx, const dbplugin::InitializeRequest& request) override;
  base::Result<dbplugin::NewUserResponse> NewUser(const base::Context& ctx,
                                                  const dbplugin::NewUserRequest& request) override;
  base::Result<dbplugin::UpdateUserResponse> UpdateUser(
      const base::Context& ctx, const dbplugin::UpdateUserRequest& request) override;
  base::Result<dbplugin::DeleteUserResponse> DeleteUser(
      const base::Context& ctx, const dbplugin::DeleteUserRequest& request) override;
  // Always "oci8".
  base::Result<std::string> Type() override;
  // Releases the pool; the configuration stays. Always OK.
  base::Status Close() override;

  // The administrator password mapped to "[password]", read safely at call time.
  std::map<std::string, std::string> SecretValues() const;

  // The connection settings, pool and lock of this instance.
  connutil::SQLConnectionProducer& ProducerForTesting() { return producer_; }

  // The configuration switches and template in effect.
  struct Settings {
    std::shared_ptr<const tmpl::StringTemplate> username_template;  // null until Initialize
    bool split_statements = false;
    bool disconnect_sessions = false;
  };
  Settings settings() const EXCLUDES(settings_mu_);

 private:
  // Runs the creation statements for `username` in one transaction on `db`.
  base::Status CreateUser(const base::Context& ctx, sql::DB& db, const std::string& username,
                          const std::string& password, const dbplugin::Instant& expiration,
                          const std::vector<std::string>& statements, bool split);
  base::Status ChangeUserPassword(const base::Context& ctx, const std::string& username,
                                  const std::string& new_password,
                                  const std::string& self_managed_password,
                                  std::vector<std::string> statements);
  // Applies `change` to the settings; only Initialize writes them, under the producer's lock.
  void Store(const std::function<void(Settings*)>& change) REQUIRES(producer_.mu())
      EXCLUDES(settings_mu_);

  connutil::SQLConnectionProducer producer_;

  // Written by Initialize under the producer's lock, read by operations; this small lock lets
  // the password change read the split switch before it takes the producer's lock.
  mutable base::Mutex settings_mu_;
  Settings settings_ GUARDED_BY(settings_mu_);
};

// A new engine, wrapped in the error scrubber that hides its administrator password. Never
// fails.
base::Result<std::shared_ptr<dbplugin::Database>> New();

}  // namespace oracle

#endif  // ORACLE_ORACLE_H_
