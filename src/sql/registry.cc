// The process's table of drivers by name. Guarded by its own lock; lookups happen once per
// Open, so a plain mutex is enough.
#include "sql/registry.h"

#include <map>

#include "base/format.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "sql/db.h"

namespace sql {
namespace {

struct Registry {
  base::Mutex mu;
  std::map<std::string, std::shared_ptr<driver::Driver>, std::less<>> drivers GUARDED_BY(mu);
};

Registry& TheRegistry() {
  static Registry* const kR = new Registry;  // never destroyed: drivers outlive every pool
  return *kR;
}

}  // namespace

base::Status Register(std::string name, std::shared_ptr<driver::Driver> drv) {
  if (drv == nullptr) return base::Errorf("sql: Register driver %q is null", name);
  Registry& r = TheRegistry();
  base::MutexLock lock(&r.mu);
  if (r.drivers.count(name) != 0) {
    return base::Errorf("sql: Register called twice for driver %s", name);
  }
  r.drivers.emplace(std::move(name), std::move(drv));
  return base::OkStatus();
}

namespace internal {

base::Result<std::shared_ptr<driver::Driver>> LookupDriver(std::string_view name) {
  Registry& r = TheRegistry();
  base::MutexLock lock(&r.mu);
  auto it = r.drivers.find(name);
  if (it == r.drivers.end()) {
    return base::Errorf("sql: unknown driver %q (forgotten registration?)", name);
  }
  return it->second;
}

}  // namespace internal
}  // namespace sql
