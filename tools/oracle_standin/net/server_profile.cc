/*
 * Holds one constant row per release and finds a row by a linear search on the release number. The
 * version numbers are packed at compile time in the layout that goes with the row's release.
 */
#include "tools/oracle_standin/net/server_profile.h"

#include "oranet/ttc_constants.h"

namespace oracle_standin::net {
namespace {

namespace ttc = oranet::ttc;

// From 18.1 ext 1 on, version numbers read major.release.update.port-release.port-update
// from 8.8.4.8.4 bits; before, from 8.4.8.4.8 bits.
constexpr uint32_t NewLayout(uint32_t major, uint32_t release, uint32_t update) {
  // NewLayout(19, 3, 0) gives 0x13030000. The update has four bits here, so a value above 15 would
  // run into the release.
  return major << 24 | release << 16 | update << 12;
}
constexpr uint32_t OldLayout(uint32_t major, uint32_t release, uint32_t update,
                             uint32_t port_release) {
  // OldLayout(12, 1, 0, 2) gives 0x0C100200.
  return major << 24 | release << 20 | update << 12 | port_release << 8;
}

const ServerProfile kProfiles[] = {
    {12, 315, ttc::kFieldVersion12_1, false, false, OldLayout(12, 1, 0, 2),
     "Oracle stand-in (simulated database), answering as Oracle Database 12c Release 1"},
    {19, 318, ttc::kFieldVersion19_1, false, false, NewLayout(19, 3, 0),
     "Oracle stand-in (simulated database), answering as Oracle Database 19c"},
    {21, 318, ttc::kFieldVersion21_1, false, false, NewLayout(21, 3, 0),
     "Oracle stand-in (simulated database), answering as Oracle Database 21c"},
    {23, 319, ttc::kFieldVersion23_4, true, true, NewLayout(23, 4, 0),
     "Oracle stand-in (simulated database), answering as Oracle Database 23ai"},
};

}  // namespace

const ServerProfile& ProfileFor(int release) {
  for (const auto& p : kProfiles) {
    if (p.release == release) return p;
  }
  // The fallback is picked by position: the row for 19 must stay second.
  return kProfiles[1];
}

}  // namespace oracle_standin::net
