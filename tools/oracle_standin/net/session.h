// One client connection to the stand-in's listener, from the connect packet to the end: the
// connection phase, the two-task set-up (protocol, data types, or both with phase one of the
// login in a fast-authentication message), the login, and then calls until the client logs
// off and leaves, the connection breaks or the listener stops. Requests are read whole from
// the data packets that carry them and decoded strictly: a message, function code, field or
// flag that Oracle's clients do not send is answered with ORA-03137 naming it. A break marker
// interrupts the call in progress; the break/reset exchange then precedes its reply. Runs on
// a thread of its own (plus its inbox's reading thread); Stop may come from any thread.
#ifndef TOOLS_ORACLE_STANDIN_NET_SESSION_H_
#define TOOLS_ORACLE_STANDIN_NET_SESSION_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "oranet/ttc_call.h"
#include "oranet/ttc_setup.h"
#include "tools/oracle_standin/connection.h"
#include "tools/oracle_standin/net/connect_phase.h"
#include "tools/oracle_standin/net/inbox.h"
#include "tools/oracle_standin/net/login.h"
#include "tools/oracle_standin/net/packet_channel.h"
#include "tools/oracle_standin/net/request_trace.h"
#include "tools/oracle_standin/net/sql_calls.h"

namespace oracle_standin::net {

class Session {
 public:
  Session(base::UniqueFd fd, std::shared_ptr<Database> db, ListenAddress self,
          RequestTrace trace = nullptr);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Serves the connection until it ends.
  void Run();
  // Ends the connection; Run returns soon after.
  void Stop() { channel_.Shutdown(); }

 private:
  // What the client sent next: a whole request (its piggybacks and main message), a break
  // marker, a request that does not decode, or the end of the connection.
  struct Request {
    enum class Kind { kMessage, kBreak, kMalformed, kEnd };
    Kind kind = Kind::kEnd;
    std::string error;  // kMalformed: why
    std::vector<oranet::ttc::CloseCursors> close_cursors;
    uint8_t type = 0;
    oranet::ttc::FunctionHeader header;
    oranet::ttc::ProtocolRequest protocol;
    oranet::ttc::DataTypesRequest data_types;
    oranet::ttc::FastAuthRequest fast_auth;
    oranet::ttc::AuthRequest auth;
    oranet::ttc::ExecuteRequest execute;
    oranet::ttc::ReexecuteRequest reexecute;
    oranet::ttc::FetchRequest fetch;
  };

  Request Next();
  // Decodes a whole request from `payload`; kMessage with `type` 0 when it is incomplete.
  Request Decode(const std::string& payload, bool final_packet);
  // Answers one request; false when the connection is to end.
  bool Handle(Request& request);
  bool HandleSetUp(Request& request, oranet::Writer& w);
  bool HandleCall(Request& request, oranet::Writer& w);
  void Trace(const Request& request);
  void SetDialect(const oranet::ttc::DataTypesRequest& client);
  void WriteProtocol(oranet::Writer& w);
  void WriteDataTypes(const oranet::ttc::DataTypesRequest& client, oranet::Writer& w);
  // The reply in data packets (with the end-of-request marker when both ends use it).
  bool Send(std::string payload);
  // The break/reset exchange: our break marker, the client's reset, our reset.
  bool BreakReset();

  PacketChannel channel_;
  std::shared_ptr<Database> db_;
  const ListenAddress self_;
  const RequestTrace trace_;
  const ServerProfile* profile_ = nullptr;
  Accepted accepted_;
  std::unique_ptr<Inbox> inbox_;
  Connection conn_;
  std::optional<LoginExchange> login_;
  SqlCalls calls_;
  oranet::ttc::Dialect dialect_;
  enum class Phase { kProtocol, kDataTypes, kLogin, kLoggedIn } phase_ = Phase::kProtocol;
  bool end_of_request_ = false;
  // Set by the data type negotiation: the value of end_of_request_ after its reply.
  std::optional<bool> pending_end_of_request_;
};

}  // namespace oracle_standin::net

#endif  // TOOLS_ORACLE_STANDIN_NET_SESSION_H_
