// The network driver: connections to Oracle over Oracle Net spoken by the plugin itself, for
// machines without Oracle's client library. It reads the "oci8" connection strings (the
// credentials, "as" and the parameters of oci/dsn.h) with the connect part read by the shared
// parser (Easy Connect, descriptors, tnsnames.ora under TNS_ADMIN); what only the client
// library can do fails at connect with a message that says to install it. Thread-safe.
#ifndef OCINET_DRIVER_H_
#define OCINET_DRIVER_H_

#include <memory>
#include <string_view>

#include "base/result.h"
#include "oci/dsn.h"
#include "oranet/connect_descriptor.h"
#include "sql/driver.h"

namespace ocinet {

class Driver : public sql::driver::Driver {
 public:
  // Parses `dsn`, then dials and logs in; fails with the parse error, the "install the
  // client library" error, the listener's refusal or the login's Oracle error.
  base::Result<std::unique_ptr<sql::driver::Conn>> Open(const base::Context& ctx,
                                                        std::string_view dsn) override;
};

// The descriptor a parsed connection string reaches, or why only the client library can
// reach it.
base::Result<oranet::ConnectDescriptor> DescriptorFor(const oci::DSN& dsn);

}  // namespace ocinet

#endif  // OCINET_DRIVER_H_
