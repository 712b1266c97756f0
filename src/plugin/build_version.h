// The version of this build, taken from the source tree when it was built (see
// cmake/BuildVersion.cmake for its forms). A constant; safe from any thread.
#ifndef PLUGIN_BUILD_VERSION_H_
#define PLUGIN_BUILD_VERSION_H_

#include <string_view>

namespace plugin {

// For example "0.1.0+g88948b2", or "0.1.0" when built outside a checkout.
std::string_view BuildVersion();

}  // namespace plugin

#endif  // PLUGIN_BUILD_VERSION_H_
