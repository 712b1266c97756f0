// The "oci8" driver: connections to Oracle through the client library loaded at run time,
// described by the connection strings of dsn.h. Register it once at process start (static
// libraries drop self-registering globals). Thread-safe.
#ifndef OCI_DRIVER_H_
#define OCI_DRIVER_H_

#include <memory>
#include <string_view>

#include "base/result.h"
#include "sql/driver.h"

namespace oci {

inline constexpr char kDriverName[] = "oci8";

class Driver : public sql::driver::Driver {
 public:
  // Parses `dsn`, then attaches and signs in; fails with the parse error, with the reason no
  // client library is available, or with the Oracle error of the login.
  base::Result<std::unique_ptr<sql::driver::Conn>> Open(const base::Context& ctx,
                                                        std::string_view dsn) override;
};

// Registers the driver under "oci8" with the pool; later calls do nothing and succeed.
base::Status RegisterDriver();

}  // namespace oci

#endif  // OCI_DRIVER_H_
