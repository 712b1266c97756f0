/*
 * Runs the server's side of the two-step password login. PhaseOne picks one of the account's
 * verifiers, encrypts a random session key under it and keeps the details as a challenge. PhaseTwo
 * uses up that challenge: it decrypts the client's key, combines both keys, checks the password
 * proof against the verifier, then begins the session and fills in the reply. The phases must run
 * in this order with the same user and mode, and after a failed second phase the login has to
 * start again from the first.
 */
#include "tools/oracle_standin/net/login.h"

#include <cstdlib>
#include <utility>

#include "base/random.h"
#include "oranet/auth_crypto.h"
#include "oranet/ttc_constants.h"
#include "tools/oracle_standin/executor.h"
#include "tools/oracle_standin/sql_parser.h"

namespace oracle_standin::net {
namespace {

namespace ttc = oranet::ttc;
using oranet::Hex;

// Random bytes; without the system's random source nothing here can go on.
std::string Random(size_t n) {
  base::Result<std::string> bytes = base::RandomBytes(n);
  if (!bytes.ok()) std::abort();
  return std::move(*bytes);
}

// The session mode of the client library's interface for the login modes of the protocol;
// nothing for modes the stand-in does not serve.
std::optional<uint32_t> SessionMode(uint32_t auth_mode) {
  constexpr uint32_t kKnown = ttc::kAuthModeLogon | ttc::kAuthModeWithPassword |
                              ttc::kAuthModeSysdba | ttc::kAuthModeSysoper | ttc::kAuthModeSysasm |
                              ttc::kAuthModeSysbkp | ttc::kAuthModeSysdgd | ttc::kAuthModeSyskmt |
                              ttc::kAuthModeSysrac;
  // Both the logon and the password bit are required and no unknown bit may be set. An empty
  // result therefore means a refusal, while 0 is a valid ordinary login.
  if ((auth_mode & ~kKnown) || !(auth_mode & ttc::kAuthModeLogon) ||
      !(auth_mode & ttc::kAuthModeWithPassword)) {
    return std::nullopt;
  }
  const struct {
    uint32_t auth, oci;
  } map[] = {{ttc::kAuthModeSysdba, 0x2},     {ttc::kAuthModeSysoper, 0x4},
             {ttc::kAuthModeSysasm, 0x8000},  {ttc::kAuthModeSysbkp, 0x20000},
             {ttc::kAuthModeSysdgd, 0x40000}, {ttc::kAuthModeSyskmt, 0x80000},
             {ttc::kAuthModeSysrac, 0x100000}};
  uint32_t mode = 0;
  // The bits add up: logon and password with SYSDBA give 0x2, and with SYSOPER as well they give
  // 0x6.
  for (const auto& m : map) {
    if (auth_mode & m.auth) mode |= m.oci;
  }
  return mode;
}

// The pointer refers to text inside the request, or is null when the key is absent, so it must not
// outlive the request.
const std::string* Pair(const ttc::AuthRequest& r, const char* key) { return r.Find(key); }

}  // namespace

MaybeError LoginExchange::PhaseOne(Database& db, const ttc::AuthRequest& request,
                                   ttc::AuthParameters* reply) {
  if (!SessionMode(request.mode)) return Ora(1017);
  Challenge c;
  c.user = NormalizeUserName(request.user);
  c.mode = request.mode;
  NetVerifiers verifiers;
  if (auto e = db.NetVerifiersOf(c.user, &verifiers)) return e;
  // A 12c verifier wins when the account has both kinds. The choice fixes the key size, the cipher
  // and the reply pairs for both phases.
  if (verifiers.v12c) {
    c.v12c = *verifiers.v12c;
  } else if (verifiers.v11g) {
    c.twelve = false;
    c.v11g = *verifiers.v11g;
  } else {
    // With no usable verifier the exchange still goes on, with one made from random bytes, so the
    // reply has the same pairs as for a 12c account. PhaseTwo sees the flag and refuses the login.
    c.made_up = true;
    c.v12c = oranet::MakeVerifier12c(Random(16), Random(oranet::kSalt12cSize),
                                     oranet::kDefaultPbkdf2Iterations);
  }
  c.server_key = Random(c.twelve ? oranet::kServerKey12cSize : oranet::kServerKey11gSize);
  const std::string cipher =
      c.twelve ? oranet::SessionCipherKey(c.v12c) : oranet::SessionCipherKey(c.v11g);
  auto sealed = oranet::AesCbcEncrypt(cipher, c.server_key);
  if (!sealed.ok()) return Ora(600, "login", sealed.error().text());
  reply->pairs.clear();
  reply->pairs.push_back({"AUTH_SESSKEY", Hex(*sealed), 0});
  if (c.twelve) {
    // The salt goes to the client and is also kept, because both sides must mix the same value
    // into the combined key.
    c.csk_salt = Random(16);
    reply->pairs.push_back({"AUTH_VFR_DATA", Hex(c.v12c.salt), ttc::kVerifier12c});
    reply->pairs.push_back({"AUTH_PBKDF2_CSK_SALT", Hex(c.csk_salt), 0});
    reply->pairs.push_back({"AUTH_PBKDF2_VGEN_COUNT", std::to_string(c.v12c.iterations), 0});
    reply->pairs.push_back(
        {"AUTH_PBKDF2_SDER_COUNT", std::to_string(oranet::kDefaultSderCount), 0});
  } else {
    reply->pairs.push_back({"AUTH_VFR_DATA", Hex(c.v11g.salt), ttc::kVerifier11g2});
  }
  reply->pairs.push_back({"AUTH_GLOBALLY_UNIQUE_DBID", "5354414E44494E", 0});
  // Stored only once everything has succeeded; it replaces a challenge from an earlier attempt.
  challenge_ = std::move(c);
  return std::nullopt;
}

MaybeError LoginExchange::PhaseTwo(Connection& conn, const ttc::AuthRequest& request,
                                   ttc::AuthParameters* reply, std::optional<OraError>* warning) {
  warning->reset();
  if (!challenge_) return Ora(1017);
  // The challenge is taken out before the first check, so it serves one attempt only, whether or
  // not that attempt succeeds.
  const Challenge c = std::move(*challenge_);
  challenge_.reset();
  auto mode = SessionMode(request.mode);
  if (!mode || request.mode != c.mode || NormalizeUserName(request.user) != c.user) {
    return Ora(1017);
  }
  const std::string* client_key_hex = Pair(request, "AUTH_SESSKEY");
  const std::string* password_hex = Pair(request, "AUTH_PASSWORD");
  const std::string* speedy_hex = Pair(request, "AUTH_PBKDF2_SPEEDY_KEY");
  const std::string* charset = Pair(request, "SESSION_CLIENT_CHARSET");
  // A client that names no character set is let through; one that names any other than this value
  // is refused before its keys are examined.
  if (charset && *charset != "873") return Ora(12715);
  if (!client_key_hex || !password_hex || (c.twelve && !speedy_hex)) return Ora(1017);
  const std::string cipher =
      c.twelve ? oranet::SessionCipherKey(c.v12c) : oranet::SessionCipherKey(c.v11g);
  auto sealed = oranet::Unhex(*client_key_hex);
  // The client's key must be as long as the server's, since the two are combined into one key
  // below.
  if (!sealed.ok() || sealed->size() != c.server_key.size()) return Ora(1017);
  auto client_key = oranet::AesCbcDecrypt(cipher, *sealed);
  if (!client_key.ok()) return Ora(1017);
  const std::string combo = c.twelve ? oranet::ComboKey12c(c.server_key, *client_key, c.csk_salt,
                                                           oranet::kDefaultSderCount)
                                     : oranet::ComboKey11g(c.server_key, *client_key);
  auto password = oranet::DecryptPassword(combo, *password_hex);
  // The made-up verifier is turned down only here, after the same decryption steps as a real one,
  // and with the same error as a wrong password.
  if (!password.ok() || c.made_up) return Ora(1017);
  bool proved = false;
  if (c.twelve) {
    auto speedy = oranet::DecryptSpeedyKey(combo, *speedy_hex);
    // The speedy key is the PBKDF2 key of the password: its hash is the verifier, checked
    // without repeating the client's thousands of rounds.
    proved = speedy.ok() &&
             oranet::SameBytes(oranet::HashPasswordKey12c(*speedy, c.v12c.salt), c.v12c.hash);
  } else {
    // The older scheme has no speedy key, so the verifier is computed again from the decrypted
    // password and the stored salt.
    proved = oranet::SameBytes(oranet::MakeVerifier11g(*password, c.v11g.salt).hash, c.v11g.hash);
  }
  if (!proved) return Ora(1017);
  // The account must still hold the verifier the client proved it knows.
  auto still_holds = [&](const Account& a) {
    // The account may have changed since PhaseOne copied its verifier, for example through a new
    // password set by another session. Comparing the hash as the session begins keeps a proof of
    // the old password from opening it.
    if (a.external) return false;
    if (c.twelve) return a.net.v12c && oranet::SameBytes(a.net.v12c->hash, c.v12c.hash);
    return a.net.v11g && oranet::SameBytes(a.net.v11g->hash, c.v11g.hash);
  };
  if (auto e = conn.BeginWith(c.user, still_holds, *mode)) return e;

  // The session settings the client asks for run as its first statement.
  if (const std::string* alter = Pair(request, "AUTH_ALTER_SESSION")) {
    // Zero bytes at the end of the client's text are dropped first, as they are not part of the
    // statement.
    std::string text = *alter;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    ParseResult parsed = ParseStatement(text);
    if (!parsed.plan || parsed.plan->stmt.kind != Statement::Kind::kAlterSession) {
      // The session has already begun, so each failure from the settings statement must end it
      // before returning. A statement that parses but is not ALTER SESSION gives 1031; one that
      // doesn't parse gives the parser's own error.
      conn.End(false);
      return parsed.plan ? Ora(1031) : parsed.error;
    }
    ExecResult ignored;
    if (auto e = Execute(conn, *parsed.plan, {}, &ignored)) {
      conn.End(false);
      return e;
    }
  }

  // The grace period does not fail the login: the warning is handed over separately and the reply
  // is filled in as usual.
  if (conn.actor().password_in_grace) *warning = Ora(28002, "7");
  // A server that does not know the verifier cannot derive the combined key.
  auto proof = oranet::MakeServerResponse(wrong_proof_ ? Random(combo.size()) : combo, Random(16));
  if (!proof.ok()) return Ora(600, "login", proof.error().text());
  const Actor& actor = conn.actor();
  // The pairs are written only when the login has succeeded, so a refused one leaves the caller's
  // reply as it was. The session and serial numbers exist only because the session began above.
  reply->pairs = {
      {"AUTH_VERSION_STRING", profile_.version_string, 0},
      {"AUTH_VERSION_SQL", "13", 0},
      {"AUTH_XACTION_TRAITS", "3", 0},
      {"AUTH_VERSION_NO", std::to_string(profile_.version_number), 0},
      {"AUTH_VERSION_STATUS", "0", 0},
      {"AUTH_CAPABILITY_TABLE", "", 0},
      {"AUTH_SESSION_ID", std::to_string(actor.sid), 0},
      {"AUTH_SERIAL_NUM", std::to_string(actor.serial), 0},
      {"AUTH_INSTANCE_NO", std::to_string(actor.inst_id), 0},
      {"AUTH_DBNAME", "STANDIN", 0},
      {"AUTH_INSTANCENAME", "standin" + std::to_string(actor.inst_id), 0},
      {"AUTH_SC_SERVICE_NAME", service_, 0},
      {"AUTH_SC_DB_DOMAIN", "", 0},
      {"AUTH_MAX_OPEN_CURSORS", "300", 0},
      {"AUTH_MAX_IDEN_LENGTH", "128", 0},
      {"AUTH_SVR_RESPONSE", *proof, 0},
  };
  return std::nullopt;
}

}  // namespace oracle_standin::net
