// Oracle: the credential engine for Oracle databases. It creates users with generated names,
// rotates their passwords and drops them, running the host's statements or built-in ones on the
// pool of its SQLConnectionProducer.
// Thread-safety: every operation may be called from many threads at once. The user operations
// and Initialize hold the producer's lock while they work, so one instance runs one at a time
// and an operation sees the configuration as a whole Initialize left it. A call waiting for the
// lock gives up when its own context ends. The statements of an operation run on the call's
// context: its deadline or cancellation interrupts them.
#ifndef ORACLE_ORACLE_H_
#define ORACLE_ORACLE_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "connutil/sql_connection_producer.h"
#include "dbplugin/database.h"
#include "logging/logger_slot.h"
#include "oracle/engine_settings.h"
#include "oracle/never_cancelled.h"
#include "oracle/statements.h"
#include "oracle/warnings.h"
#include "sql/db.h"

namespace oracle {

// The driver name and type of this engine.
inline constexpr const char kOracleTypeName[] = "oci8";

// What an engine is made with beyond its configuration.
struct EngineOptions {
  CallLimits limits;
  // Where its warning lines go once the process logger exists; null drops them.
  std::shared_ptr<logging::LoggerSlot> log;
};

class Oracle : public dbplugin::Database {
 public:
  explicit Oracle(EngineOptions options = {});

  // Puts a configuration in force only when all of it is accepted (and, when asked, the
  // database answers with it): a failed Initialize changes nothing.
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

  // The administrator password in force mapped to "[password]", read safely at call time.
  std::map<std::string, std::string> SecretValues() const;

  // The connection settings, pool and lock of this instance.
  connutil::SQLConnectionProducer& ProducerForTesting() { return producer_; }

  // The engine settings in force, read under the producer's lock as the operations read them.
  EngineSettings SettingsForTesting() EXCLUDES(producer_.mu());

 private:
  // Runs the creation statements for `username` in one transaction on `db`.
  base::Status CreateUser(const base::Context& ctx, sql::DB& db, const std::string& username,
                          const dbplugin::NewUserRequest& request, bool split);
  base::Status ChangeUserPassword(const base::Context& ctx, const std::string& username,
                                  const std::string& new_password,
                                  const std::string& self_managed_password,
                                  std::vector<std::string> statements);
  base::Status RevokeUser(const base::Context& ctx, sql::DB& db, const std::string& username,
                          const RevocationStatements& revocation);

  const CallLimits limits_;
  connutil::SQLConnectionProducer producer_;
  // Written by Initialize, read by the operations, all under the producer's lock.
  EngineSettings settings_ GUARDED_BY(producer_.mu());
  const Warnings warnings_;
};

// A new engine, wrapped in the error scrubber that hides its administrator password. Never
// fails.
base::Result<std::shared_ptr<dbplugin::Database>> New();
base::Result<std::shared_ptr<dbplugin::Database>> New(EngineOptions options);

}  // namespace oracle

#endif  // ORACLE_ORACLE_H_
