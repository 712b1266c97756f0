// The texts of the Oracle Net errors the network driver reports itself (a refusal by the
// listener, a connect that found no listener or timed out, a connection that was closed), in
// the "ORA-nnnnn: TNS:..." form Oracle's clients give them. Pure functions; thread-safe.
#ifndef OCINET_NET_ERRORS_H_
#define OCINET_NET_ERRORS_H_

#include <string>

namespace ocinet {

// "ORA-nnnnn: TNS:<what Oracle's clients say for it>" (a generic text for numbers it does not
// know).
std::string NetErrorText(int code);

}  // namespace ocinet

#endif  // OCINET_NET_ERRORS_H_
