// The server side of Oracle's password login over the network. Phase one answers a user name
// with the salt and iteration count of the account's verifier (the 12c one when it has it)
// and a session key encrypted under that verifier; a user without a network verifier gets
// made-up data, so that phase one never tells which accounts exist. Phase two decrypts the
// client's session key, derives the combo key, decrypts the password (and for 12c the speedy
// key), checks them against the verifier and, when they match, opens the session and proves
// the server knew the verifier. One exchange per connection, used by its session thread.
#ifndef TOOLS_ORACLE_STANDIN_NET_LOGIN_H_
#define TOOLS_ORACLE_STANDIN_NET_LOGIN_H_

#include <optional>
#include <string>

#include "oranet/ttc_call.h"
#include "oranet/ttc_reply.h"
#include "tools/oracle_standin/connection.h"
#include "tools/oracle_standin/net/server_profile.h"

namespace oracle_standin::net {

class LoginExchange {
 public:
  // `wrong_proof`: the proof of knowing the verifier is made under another key (an impostor's).
  LoginExchange(const ServerProfile& profile, std::string service, bool wrong_proof = false)
      : profile_(profile), service_(std::move(service)), wrong_proof_(wrong_proof) {}

  // Phase one: the parameters to answer `request` with.
  MaybeError PhaseOne(Database& db, const oranet::ttc::AuthRequest& request,
                      oranet::ttc::AuthParameters* reply);
  // Phase two: on success `conn` holds the session and `reply` the server's parameters, with
  // `warning` set when the login comes with one (a password in its grace period).
  MaybeError PhaseTwo(Connection& conn, const oranet::ttc::AuthRequest& request,
                      oranet::ttc::AuthParameters* reply, std::optional<OraError>* warning);

 private:
  struct Challenge {
    std::string user;  // as the dictionary holds it
    uint32_t mode = 0;
    bool twelve = true;
    bool made_up = false;  // no such account (or no network verifier): phase two fails
    oranet::Verifier11g v11g;
    oranet::Verifier12c v12c;
    std::string server_key;
    std::string csk_salt;
  };

  const ServerProfile& profile_;
  const std::string service_;
  const bool wrong_proof_;
  std::optional<Challenge> challenge_;
};

}  // namespace oracle_standin::net

#endif  // TOOLS_ORACLE_STANDIN_NET_LOGIN_H_
