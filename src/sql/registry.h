// Lookup in the process's driver table (internal to the pool). Thread-safe.
#ifndef SQL_REGISTRY_H_
#define SQL_REGISTRY_H_

#include <memory>
#include <string_view>

#include "base/result.h"
#include "sql/driver.h"

namespace sql::internal {

// The driver registered as `name`, or "sql: unknown driver ..." when none is.
base::Result<std::shared_ptr<driver::Driver>> LookupDriver(std::string_view name);

}  // namespace sql::internal

#endif  // SQL_REGISTRY_H_
