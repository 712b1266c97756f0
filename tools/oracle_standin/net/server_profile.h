// The Oracle releases the stand-in's listener can answer as: for each, the Oracle Net version
// it accepts at most, the two-task field version it announces, whether its accept offers
// end-of-request markers and fast authentication, and the version number and texts it logs
// in with. Constant data; thread-safe.
#ifndef TOOLS_ORACLE_STANDIN_NET_SERVER_PROFILE_H_
#define TOOLS_ORACLE_STANDIN_NET_SERVER_PROFILE_H_

#include <cstdint>
#include <string>

namespace oracle_standin::net {

struct ServerProfile {
  int release = 19;
  uint16_t tns_version = 318;
  uint8_t field_version = 12;
  bool end_of_request = false;
  bool fast_auth = false;
  uint32_t version_number = 0;  // AUTH_VERSION_NO, laid out as the field version reads it
  const char* version_string = "";
};

// The profile of `release` (12, 19, 21 or 23); 19 for any other value.
const ServerProfile& ProfileFor(int release);

}  // namespace oracle_standin::net

#endif  // TOOLS_ORACLE_STANDIN_NET_SERVER_PROFILE_H_
