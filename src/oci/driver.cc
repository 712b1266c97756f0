/*
 * Opens connections for the pool. The string is parsed before the client library is looked up, so
 * a malformed one is reported even where no library can be loaded.
 */
#include "oci/driver.h"

#include <mutex>

#include "oci/client_library.h"
#include "oci/connection.h"
#include "oci/dsn.h"
#include "sql/db.h"

namespace oci {

base::Result<std::unique_ptr<sql::driver::Conn>> Driver::Open(const base::Context& ctx,
                                                              std::string_view dsn) {
  ASSIGN_OR_RETURN(DSN parsed, ParseDSN(dsn));
  ASSIGN_OR_RETURN(const ClientLibrary* lib, Client());
  ASSIGN_OR_RETURN(std::unique_ptr<Connection> conn, Connection::Open(lib, std::move(parsed), ctx));
  return std::unique_ptr<sql::driver::Conn>(std::move(conn));
}

base::Status RegisterDriver() {
  static std::once_flag once;
  // Keeps the outcome of the one registration, success or failure, for later calls to return.
  static base::Status* result = nullptr;
  std::call_once(once, [] {
    result = new base::Status(sql::Register(kDriverName, std::make_shared<Driver>()));
  });
  return *result;
}

}  // namespace oci
