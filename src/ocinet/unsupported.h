// What the network driver leaves to Oracle's client library, and the one error that says so:
// it names the capability and tells the operator to install the client library, which the
// plugin then uses instead. Pure function; thread-safe.
#ifndef OCINET_UNSUPPORTED_H_
#define OCINET_UNSUPPORTED_H_

#include <string_view>

#include "base/error.h"

namespace ocinet {

// "oci8: <capability> needs the Oracle client library: install Oracle Instant Client where
// the plugin runs (the plugin then uses it instead of its network driver)".
base::Error NeedsClientLibrary(std::string_view capability);

}  // namespace ocinet

#endif  // OCINET_UNSUPPORTED_H_
