/*
 * Builds the benchmark accounts as a JSON state, loads it into an in-memory database and starts a
 * listener on that database, turning a failure of the first two steps into an error that begins
 * with "bench state".
 */
#include "tools/oracle_standin/net/testing/bench_listener.h"

#include <string>

#include <nlohmann/json.hpp>

#include "tools/oracle_standin/database.h"
#include "tools/oracle_standin/state.h"

namespace oracle_standin::net::testing {

base::Result<std::unique_ptr<Listener>> StartBenchListener(const Listener::Options& options) {
  const nlohmann::json doc = {{"admin", {{"username", "SYSTEM"}, {"password", "manager"}}},
                              {"accounts",
                               {{{"username", "V11"},
                                 {"password", "pw 11"},
                                 {"verifier_types", {"11G"}},
                                 {"grants", {"CONNECT"}}},
                                {{"username", "V12"},
                                 {"password", "pw 12"},
                                 {"verifier_types", {"12C"}},
                                 {"grants", {"CONNECT"}}}}},
                              {"verifier_types", {"11G", "12C"}},
                              {"sleep_scale", 0.0}};
  std::string why;
  // Parsing fills `why` on failure, which is the only detail the caller gets.
  auto state = StateFromJson(doc, &why);
  if (!state) return base::Error::New("bench state: " + why);
  auto db = Database::Memory();
  // The state must be loaded before the listener starts, so that the first client already finds
  // its account.
  if (auto failed = db->Reset(*state)) return base::Error::New("bench state: " + failed->Text());
  return Listener::Start(db, options);
}

}  // namespace oracle_standin::net::testing
