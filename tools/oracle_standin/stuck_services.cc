/*
 * Makes statements hang on chosen services. The names are read from the JSON faults or from an
 * environment variable, and HangIfStuck asks the connection's database through ServiceStuck
 * whether its own service is among them before it waits. IsStuck does the comparison and ignores
 * case.
 */
#include "tools/oracle_standin/stuck_services.h"

#include <strings.h>

#include <cstdlib>
#include <stdexcept>

#include "tools/oracle_standin/database.h"

namespace oracle_standin {
namespace {

// Longest a stuck statement waits: long enough to outlast every test and benchmark.
constexpr double kHangSeconds = 3600;

}  // namespace

MaybeError HangIfStuck(Connection& conn) {
  // A connection without a service name never hangs, whatever the list holds.
  if (conn.service().empty() || !conn.db().ServiceStuck(conn.service())) return std::nullopt;
  return conn.Hang(kHangSeconds);
}

std::set<std::string> StuckServicesFromJson(const nlohmann::json& faults) {
  std::set<std::string> out;
  auto it = faults.find("stuck_services");
  if (it == faults.end() || it->is_null()) return out;
  if (!it->is_array()) throw std::runtime_error("\"stuck_services\" must be a list of texts");
  for (const auto& name : *it) {
    if (!name.is_string()) throw std::runtime_error("\"stuck_services\" must be a list of texts");
    out.insert(name.get<std::string>());
  }
  return out;
}

std::set<std::string> StuckServicesFromEnv() {
  std::set<std::string> out;
  const char* env = std::getenv("ORACLE_STANDIN_STUCK_SERVICES");
  if (env == nullptr) return out;
  std::string list = env;
  // Empty pieces are skipped and blanks are kept: "A,,B" yields "A" and "B", while "A, B" yields
  // "A" and " B".
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) out.insert(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool IsStuck(const std::set<std::string>& stuck, const std::string& service) {
  for (const std::string& s : stuck) {
    if (::strcasecmp(s.c_str(), service.c_str()) == 0) return true;
  }
  return false;
}

bool Database::ServiceStuck(const std::string& service) {
  // Without a state file, a clear flag answers at once, with neither Run nor the lock. With a file
  // the flag is not consulted and the list is read inside Run.
  if (!file_ && !any_faults_.load(std::memory_order_relaxed)) return false;
  bool stuck = false;
  (void)Run([&](bool*) -> MaybeError {
    base::ReaderMutexLock f(&faults_mu_);
    stuck = IsStuck(faults_.stuck_services, service);
    return std::nullopt;
  });
  return stuck;
}

}  // namespace oracle_standin
