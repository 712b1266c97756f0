// A minimal Oracle Net client for the listener's tests, built from the shared protocol code:
// it runs the connection phase, the network services negotiation, the set-up and the login,
// and sends requests as raw two-task messages so that tests can also send what no real client
// does. Replies are read until the message that ends them. One thread at a time.
#ifndef TOOLS_ORACLE_STANDIN_NET_TESTING_NET_TEST_CLIENT_H_
#define TOOLS_ORACLE_STANDIN_NET_TESTING_NET_TEST_CLIENT_H_

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"
#include "oranet/packet.h"
#include "oranet/packet_framer.h"
#include "oranet/ttc_call.h"
#include "oranet/ttc_reply.h"

namespace oracle_standin::net::testing {

// What the connection phase ended with.
struct ConnectResult {
  enum class Kind { kAccepted, kRefused, kRedirected, kBroken };
  Kind kind = Kind::kBroken;
  int refuse_code = 0;      // kRefused: the ERR of the refusal
  std::string redirect_to;  // kRedirected: the address
  int resends = 0;          // resend packets answered on the way
  oranet::AcceptPacket accept;
  std::string detail;
};

// One reply, loosely gathered: the messages a test looks at.
struct Reply {
  std::optional<oranet::ttc::ErrorInfo> error;  // the error information that ended it
  bool status = false;                          // ended by a status message
  oranet::ttc::AuthParameters params;
  std::optional<oranet::ttc::DescribeInfo> describe;
  std::vector<oranet::ttc::RowData> rows;
  bool broke = false;  // the server sent a break marker first (the reset followed)
  std::optional<oranet::ttc::Warning> warning;

  // The error number that ended the reply (0 for none).
  uint32_t number() const { return error ? error->number : 0; }
};

class NetTestClient {
 public:
  // Connects to 127.0.0.1:`port` and runs the connection phase for `descriptor` (a connect
  // descriptor text), answering resends; on an accept, also the network services
  // negotiation (whose answer must carry no error unless `expect_na_error`).
  ConnectResult Connect(int port, const std::string& descriptor, uint32_t sdu = 8192);
  // The network services answer after the accept (kept for tests that look at it).
  const std::string& na_error() const { return na_error_; }

  // Protocol and data type negotiation (the fast form when the accept offers it).
  base::Status SetUp(const std::string& user_for_fast_auth = "");
  // Both login phases; the reply of phase two (its error, or the parameters with the
  // server's proof, which is checked).
  base::Result<Reply> Login(const std::string& user, const std::string& password,
                            uint32_t extra_mode = 0);

  // Sends `payload` (whole messages) in data packets and reads the reply.
  base::Result<Reply> Call(const std::string& payload);
  // The two halves of Call.
  base::Status Send(const std::string& payload) { return WritePayload(payload); }
  base::Result<Reply> Receive() { return ReadReply(0); }
  // Sends a break marker (as a client does to cancel the running call).
  base::Status SendBreak();
  // The next sequence number for a function header.
  uint8_t NextSequence() { return ++sequence_; }
  const oranet::ttc::Dialect& dialect() const { return dialect_; }
  bool end_of_request() const { return end_of_request_; }
  void Close();

  // Helpers for the usual calls.
  std::string ExecuteSql(const std::string& sql, uint32_t prefetch = 0,
                         const std::vector<oranet::ttc::BindMetadata>& binds = {},
                         const std::vector<oranet::ttc::BindRow>& rows = {});

 private:
  base::Result<std::string> ReadPacket();
  base::Status WritePayload(const std::string& payload);
  base::Result<Reply> ReadReply(uint8_t first_expected);

  base::UniqueFd fd_;
  oranet::PacketFramer framer_;
  bool large_sdu_ = false;
  uint32_t sdu_ = 8192;
  uint8_t sequence_ = 0;
  oranet::ttc::Dialect dialect_{oranet::ttc::kFieldVersionMax};
  bool end_of_request_ = false;
  bool offers_eor_ = false;
  bool offers_fast_auth_ = false;
  size_t columns_ = 0;
  std::string na_error_;
  std::string pending_phase_one_user_;
  std::optional<Reply> fast_auth_phase_one_;
};

}  // namespace oracle_standin::net::testing

#endif  // TOOLS_ORACLE_STANDIN_NET_TESTING_NET_TEST_CLIENT_H_
