// The network driver's own time limits, so that nothing it does waits for ever: the connect
// and login, every round trip (on top of the call's context), and the answer to a break.
// Process-wide; tests lower them. Reading and setting are thread-safe.
#ifndef OCINET_LIMITS_H_
#define OCINET_LIMITS_H_

#include <chrono>

namespace ocinet {

struct Limits {
  std::chrono::milliseconds connect{60000};       // dialling, set-up and login together
  std::chrono::milliseconds round_trip{900000};   // one call's reply, when its context allows more
  std::chrono::milliseconds break_answer{10000};  // a break's exchange and the call's answer
};

Limits CurrentLimits();
void SetLimitsForTesting(const Limits& limits);

}  // namespace ocinet

#endif  // OCINET_LIMITS_H_
