/*
 * Opens a fresh engine, makes one Initialize attempt and boils it down to a status. Driver
 * registration comes first and an early failure there or in engine creation returns before
 * anything needs closing.
 */
#include "tools/host_emulator/connection_check.h"

#include <memory>

#include "base/context.h"
#include "base/format.h"
#include "oci/driver.h"
#include "oracle/oracle.h"

namespace host_emulator {

base::Status VerifyConnection(const nlohmann::json& config, std::chrono::milliseconds timeout) {
  RETURN_IF_ERROR(oci::RegisterDriver());
  ASSIGN_OR_RETURN(std::shared_ptr<dbplugin::Database> engine, oracle::New());
  dbplugin::InitializeRequest request;
  request.config = config;
  request.verify_connection = true;
  auto [ctx, cancel] = base::Context::WithDeadline(base::Context::Background(),
                                                   base::Context::Clock::now() + timeout);
  auto initialized = engine->Initialize(ctx, request);
  // The outcome is already in `initialized`, so the deadline is released and the engine closed on
  // success and failure alike.
  cancel();
  (void)engine->Close();  // always succeeds
  if (!initialized.ok()) return base::Errorf("failed to initialize: %w", initialized.error());
  return base::OkStatus();
}

}  // namespace host_emulator
