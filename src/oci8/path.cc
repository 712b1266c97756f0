/*
 * Settles at start-up which driver answers to one shared name, and carries that decision as a
 * plain value. Prepare reads the setting, tries the client library unless the network is forced,
 * and hands both facts to ChoosePath; LogSelection and RegisterDriver then only read the result.
 * An invalid setting does not stop the process: it travels inside the Selection and comes back
 * from every connection attempt.
 */
#include "oci8/path.h"

#include <memory>
#include <mutex>

#include "base/env.h"
#include "base/format.h"
#include "oci/driver.h"
#include "ocinet/driver.h"
#include "sql/db.h"

namespace oci8 {
namespace {

// A driver that fails every connection with the reason the path could not be chosen.
class FailingDriver : public sql::driver::Driver {
 public:
  explicit FailingDriver(base::Error error) : error_(std::move(error)) {}
  base::Result<std::unique_ptr<sql::driver::Conn>> Open(const base::Context&,
                                                        std::string_view) override {
    return error_;
  }

 private:
  base::Error error_;
};

}  // namespace

// Matches exactly, letter case included, so "Network" is an error. A forced client library is
// chosen even when none loaded; there is no fallback to the network.
base::Result<Path> ChoosePath(std::string_view setting, bool library_loaded) {
  if (setting == "client-library") return Path::kClientLibrary;
  if (setting == "network") return Path::kNetwork;
  if (setting.empty() || setting == "auto") {
    return library_loaded ? Path::kClientLibrary : Path::kNetwork;
  }
  return base::Errorf("invalid %s %q: use client-library, network or auto", kPathEnv, setting);
}

void LogSelection(const Selection& selection, logging::Logger& logger) {
  const auto& client = selection.library;
  if (!client) {
    // The network path was forced: no library was looked for.
  } else if (client->ok()) {
    logger.Info("oracle client library loaded",
                {"path", (**client)->path, "version", (**client)->version});
    if (!(**client)->charset_warning.empty()) {
      logger.Warn("oracle client character set", {"warning", (**client)->charset_warning});
    }
  } else {
    logger.Warn("oracle client library not available", {"error", client->error()});
  }
  if (selection.error) {
    logger.Error("oracle access path", {"error", *selection.error});
  } else {
    logger.Info("oracle access path",
                {"path", std::string(PathName(selection.path)), "reason", selection.reason});
  }
}

std::string_view PathName(Path path) {
  return path == Path::kClientLibrary ? "client library" : "network driver";
}

Selection Prepare() {
  Selection s;
  const std::string setting = base::GetEnv(kPathEnv);
  // Only an exact "network" skips the load; an invalid value such as "thin" still tries the
  // library before it is rejected below.
  if (setting != "network") s.library = oci::PrepareClientLibrary();
  const bool loaded = s.library && s.library->ok();
  auto path = ChoosePath(setting, loaded);
  if (!path.ok()) {
    // path keeps its default, kNetwork, here, so readers must test error before they look at path.
    s.error = path.error();
    s.reason = path.error().text();
    return s;
  }
  s.path = *path;
  if (setting == "client-library" || setting == "network") {
    s.reason = base::Format("%s=%s", kPathEnv, setting);
  } else {
    s.reason = loaded ? "a client library is loaded" : "no client library is loaded";
  }
  return s;
}

base::Status RegisterDriver(const Selection& selection) {
  static std::once_flag once;
  // Allocated once and not deleted, so the status stays readable during static destruction. Later
  // calls get the first call's status, whatever selection they pass.
  static base::Status* result = nullptr;
  std::call_once(once, [&] {
    std::shared_ptr<sql::driver::Driver> driver;
    if (selection.error) {
      driver = std::make_shared<FailingDriver>(*selection.error);
    } else if (selection.path == Path::kClientLibrary) {
      driver = std::make_shared<oci::Driver>();
    } else {
      driver = std::make_shared<ocinet::Driver>();
    }
    result = new base::Status(sql::Register(oci::kDriverName, std::move(driver)));
  });
  return *result;
}

}  // namespace oci8
