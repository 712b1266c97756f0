/*
 * Joins the capability's name to fixed advice; the name is copied, so the view need not outlive
 * the call.
 */
#include "ocinet/unsupported.h"

#include <string>

namespace ocinet {

base::Error NeedsClientLibrary(std::string_view capability) {
  return base::Error::New("oci8: " + std::string(capability) +
                          " needs the Oracle client library: install Oracle Instant Client where "
                          "the plugin runs (the plugin then uses it instead of its network "
                          "driver)");
}

}  // namespace ocinet
