// The two-task conversation on one Oracle Net connection, from the client's side: the set-up
// (protocol and data type negotiation, or both with the login's first phase where the server
// offers fast authentication), the password login with either verifier type and the server's
// proof checked, and then round trips: a request out, its whole reply in. A round trip that
// its bound ends (the call's context, the call time-out) sends a break; the server's
// break/reset exchange and its answer are awaited only so long, after which the connection
// is given up. Used by the connection's own thread only.
#ifndef OCINET_SESSION_H_
#define OCINET_SESSION_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ocinet/net_channel.h"
#include "ocinet/reply.h"
#include "oranet/ttc_setup.h"

namespace ocinet {

struct LoginRequest {
  std::string user;
  std::string password;
  uint32_t mode = 0;          // extra login mode bits (oranet::ttc::kAuthModeSysdba, ...)
  std::string alter_session;  // run by the server as the session's first statement
  std::string program = "oracle-database-plugin";
  std::string driver_name = "oracle-database-plugin : network driver";
};

// What the server said about itself at login.
struct ServerInfo {
  std::string version_string;
  uint32_t version_number = 0;
  uint32_t sid = 0;
  uint32_t serial = 0;
  std::vector<std::string> warnings;  // such as ORA-28002 for a password in its grace period
};

// Bounds of one round trip.
struct CallBound {
  WaitBound wait;  // the reply must come before the deadline; the wake-up sends a break
  std::chrono::milliseconds break_answer{10000};  // how long a break's answer may take
};

// What ended a round trip early; recognised through wrapping with Is().
const base::Error& ErrBroken();  // "the call was interrupted"

class Session {
 public:
  explicit Session(std::unique_ptr<NetChannel> channel) : channel_(std::move(channel)) {}

  // Set-up and login. Errors carry the server's ORA- text (ORA-01017 for a wrong password),
  // or say that the server could not prove it knows the password's verifier.
  base::Result<ServerInfo> LogIn(const LoginRequest& request, const WaitBound& bound);

  // Sends `request` (whole messages) and reads its reply. `columns`: the column count of the
  // cursor a fetch reads. Fails with ErrTimedOut/ErrWoken wrapped when the bound ended the
  // call and the break was answered (the reply's error then follows as a cause), and marks
  // the session dead when the connection broke or the break went unanswered. `cursor_id`,
  // when given, is set to the cursor the server's answer names, also when the answer is an
  // error or the break ended the call: the cursor stays open on the server until closed.
  base::Result<Reply> RoundTrip(std::string_view request, size_t columns, const CallBound& bound,
                                uint32_t* cursor_id = nullptr);

  // A logoff, then the end of the connection; errors are not reported.
  void LogOff(const WaitBound& bound);

  uint8_t NextSequence() {
    return sequence_ = static_cast<uint8_t>(sequence_ == 255 ? 1 : sequence_ + 1);
  }
  const oranet::ttc::Dialect& dialect() const { return dialect_; }
  bool dead() const { return dead_; }
  const NetChannel& channel() const { return *channel_; }
  // Round trips begun; may be read from any thread.
  uint32_t round_trips() const { return round_trips_.load(std::memory_order_acquire); }

 private:
  base::Status SetUp(const LoginRequest& request, const WaitBound& bound, Reply* phase_one);
  // Reads one reply (no break handling); `reader` decides its end.
  base::Result<Reply> ReadReply(ReplyReader& reader, const WaitBound& bound, bool* broke);
  // The break/reset exchange after the server's break marker.
  base::Status AnswerBreak(const WaitBound& bound);
  base::Error Dead(base::Error why);

  std::unique_ptr<NetChannel> channel_;
  oranet::ttc::Dialect dialect_{oranet::ttc::kFieldVersionMax};
  bool end_of_request_ = false;
  uint8_t sequence_ = 0;
  bool dead_ = false;
  std::atomic<uint32_t> round_trips_{0};
};

}  // namespace ocinet

#endif  // OCINET_SESSION_H_
