/*
 * Carries a client session from negotiation through password login to logoff, with RoundTrip
 * underneath each exchange. RoundTrip sends a request, lets ReadReply feed the arriving packets to
 * a ReplyReader, and, when its bound ends the wait, interrupts the call and reads on until the
 * stream is in step again. `dialect_` and `end_of_request_` are settled during SetUp and decide
 * how later messages are written and read, so LogIn runs SetUp first. Transport and parsing
 * failures that leave the stream's position unknown go through Dead, after which RoundTrip refuses
 * to send.
 */
#include "ocinet/session.h"

#include <unistd.h>

#include <cstdlib>

#include "base/format.h"
#include "base/random.h"
#include "base/strconv.h"
#include "oci/ora_codes.h"
#include "ocinet/unsupported.h"
#include "oranet/auth_crypto.h"
#include "oranet/ttc_call.h"
#include "oranet/ttc_writer.h"

namespace ocinet {
namespace {

namespace ttc = oranet::ttc;

// PBKDF2 rounds a server may ask for: Oracle's default is 4096; far more would let a server
// make every login burn seconds of CPU.
constexpr uint32_t kMaxPbkdf2Iterations = 1 << 20;
// Caps the second repeat count a 12c challenge carries, at 65536; a larger one is refused before
// any key is derived.
constexpr uint32_t kMaxSderCount = 1 << 16;

std::string Host() {
  char name[256] = {};
  // Passing one byte less than the buffer leaves its last zero untouched, so a truncated name is
  // still terminated.
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

// What the client declares it reads: the capabilities at `field_version` (the agreed one once
// the protocol is negotiated) and the types it takes in their wire representation (1: as is,
// 10: Oracle's own), as Oracle's clients declare them.
ttc::DataTypesRequest ClientDataTypes(uint8_t field_version, bool end_of_request) {
  ttc::DataTypesRequest types;
  types.compile_caps = ttc::ServerCompileCaps(field_version, end_of_request);
  types.runtime_caps = ttc::ServerRuntimeCaps();
  types.types = {{ttc::kTypeVarchar, ttc::kTypeVarchar, 1},
                 {ttc::kTypeNumber, ttc::kTypeNumber, 10},
                 {ttc::kTypeDate, ttc::kTypeDate, 10},
                 {ttc::kTypeChar, ttc::kTypeChar, 1},
                 {ttc::kTypeRaw, ttc::kTypeRaw, 1},
                 {ttc::kTypeTimestamp, ttc::kTypeTimestamp, 1},
                 {ttc::kTypeBinaryFloat, ttc::kTypeBinaryFloat, 1},
                 {ttc::kTypeBinaryDouble, ttc::kTypeBinaryDouble, 1}};
  return types;
}

// The mode bits of both login phases.
uint32_t LoginMode(const LoginRequest& request) {
  return ttc::kAuthModeLogon | ttc::kAuthModeWithPassword | request.mode;
}

// The login's first phase: who logs in, how, and from which process.
ttc::AuthRequest PhaseOne(const LoginRequest& request) {
  // No password goes out in this phase: the keys that encrypt it depend on the challenge in the
  // answer.
  ttc::AuthRequest a;
  a.function = ttc::kFuncAuthPhaseOne;
  a.user = request.user;
  a.mode = LoginMode(request);
  a.pairs = {{"AUTH_TERMINAL", "unknown", 0},
             {"AUTH_PROGRAM_NM", request.program, 0},
             {"AUTH_MACHINE", Host(), 0},
             {"AUTH_PID", std::to_string(getpid()), 0},
             {"AUTH_SID", "plugin", 0}};
  return a;
}

// The pointer refers into `r`, so it is good only while that reply lives and its parameters stay
// unchanged.
const std::string* Param(const Reply& r, const char* key) {
  const ttc::KeyValue* kv = r.params.Find(key);
  return kv ? &kv->value : nullptr;
}

// The whole number under `key`; 0 when there is none or it is no number.
int64_t NumberParam(const Reply& r, const char* key) {
  const std::string* v = Param(r, key);
  // A missing and a malformed value both become 0, which the range checks on the login counts then
  // reject.
  return v ? base::ParseDecimal(*v).value_or(0) : 0;
}

base::Error NoProof() {
  return base::Error::New(
      "oci8: the server did not prove that it knows the password's verifier; not logged in");
}

}  // namespace

const base::Error& ErrBroken() {
  // The object is never freed, so the reference stays valid even while statics are destroyed at
  // exit.
  static const base::Error* e = new base::Error(base::Error::New("the call was interrupted"));
  return *e;
}

// Hands `why` back unchanged, so a caller can end the session and return its error in one
// statement.
base::Error Session::Dead(base::Error why) {
  dead_ = true;
  channel_->Shutdown();
  return why;
}

// Sends our reset, then drops packets until the server's reset arrives. Whatever follows that
// marker belongs to a fresh answer, so returning earlier would feed leftovers of the old one to
// the reader.
base::Status Session::AnswerBreak(const WaitBound& bound) {
  RETURN_IF_ERROR(channel_->SendMarker(oranet::kMarkerReset, bound));
  while (true) {
    ASSIGN_OR_RETURN(std::string packet, channel_->ReadPacket(bound));
    if (TypeOf(packet) != oranet::PacketType::kMarker) continue;  // what the break cut off
    ASSIGN_OR_RETURN(oranet::MarkerPacket m, oranet::DecodeMarker(packet));
    if (m.data == oranet::kMarkerReset) return base::OkStatus();
  }
}

// Reads packets until `reader` has a whole reply. `broke` is only ever set to true, so the caller
// must initialise it to false; it tells RoundTrip whether the server went through a break exchange
// during this read.
base::Result<Reply> Session::ReadReply(ReplyReader& reader, const WaitBound& bound, bool* broke) {
  while (true) {
    ASSIGN_OR_RETURN(std::string packet, channel_->ReadPacket(bound));
    switch (TypeOf(packet)) {
      case oranet::PacketType::kMarker: {
        ASSIGN_OR_RETURN(oranet::MarkerPacket m, oranet::DecodeMarker(packet));
        // A reset closes an exchange and asks for no answer, so a stray one is passed over.
        if (m.data == oranet::kMarkerReset) continue;
        // The server broke off its answer: after the exchange the reply starts anew.
        RETURN_IF_ERROR(AnswerBreak(bound));
        reader.Restart();
        if (broke) *broke = true;
        continue;
      }
      case oranet::PacketType::kData: {
        ASSIGN_OR_RETURN(oranet::DataPacket data, oranet::DecodeData(packet));
        // Tested before the payload is used, since no more of the reply can follow.
        if (data.flags & oranet::kDataEndOfFile) {
          return base::Error::New(
              "ORA-03113: end-of-file on communication channel (the server ended the session)");
        }
        ASSIGN_OR_RETURN(bool done, reader.Feed(data.payload));
        // The reply is moved out, so the reader is finished with, apart from its dialect, which
        // RoundTrip still takes.
        if (done) return std::move(reader.reply());
        continue;
      }
      default:
        return base::Error::New(
            base::Format("oci8: packet type %d in a reply", static_cast<int>(TypeOf(packet))));
    }
  }
}

// An error number in a reply that ran its normal course is not a failure here: the result is ok
// and the caller has to check number(). A failed result means a dead session or a call ended by
// its own break.
base::Result<Reply> Session::RoundTrip(std::string_view request, size_t columns,
                                       const CallBound& bound, uint32_t* cursor_id) {
  if (dead_) return base::Error::New(oci::kNotConnected);
  round_trips_.fetch_add(1, std::memory_order_release);
  // Writes are not cut short by a cancel: half a request would leave the stream unusable.
  WaitBound write_bound{bound.wait.deadline, -1};
  // Any write failure is final, a passed deadline included, because it is unknown how much of the
  // request reached the server.
  if (auto st = channel_->SendPayload(request, write_bound); !st.ok()) {
    return Dead(base::Error::Wrap(
        "ORA-03113: end-of-file on communication channel: " + st.error().text(), st.error()));
  }
  ReplyReader reader(dialect_, end_of_request_, columns);
  bool broke = false;
  auto reply = ReadReply(reader, bound.wait, &broke);
  std::optional<base::Error> ended;  // why we broke the call ourselves
  // Only these two errors mean that the wait ended rather than the connection; others fall through
  // and end the session below.
  if (!reply.ok() && (reply.error().Is(ErrWoken()) || reply.error().Is(ErrTimedOut()))) {
    ended = reply.error();
    // The break gets a deadline of its own, as the call's may have passed already. It has no
    // wake-up descriptor, because one that is still signalled would end this wait at once too.
    const WaitBound answer{Clock::now() + bound.break_answer, -1};
    if (auto st = channel_->SendMarker(oranet::kMarkerInterrupt, answer); !st.ok()) {
      return Dead(base::Error::WrapAll("ORA-03113: end-of-file on communication channel",
                                       {*ended, st.error()}));
    }
    bool answered = false;
    // The same reader goes on, so the part of a reply that came before the interruption is kept;
    // if the server breaks off instead, ReadReply restarts it.
    reply = ReadReply(reader, answer, &answered);
    // A whole reply with no break exchange seen means that the two crossed on the wire. For
    // example, the last rows were under way when the interrupt went out: this read returns the
    // rows, and the break's answer is still to come.
    if (reply.ok() && !answered) {
      // The call ended before our break reached the server, which answers the break by
      // itself: that answer is read here so that the next call does not get it.
      ReplyReader late(dialect_, end_of_request_);
      bool late_broke = false;
      // The content is dropped; what counts is that a complete answer was taken off the stream.
      auto drained = ReadReply(late, answer, &late_broke);
      if (!drained.ok()) {
        return Dead(base::Error::WrapAll("ORA-03113: the server did not answer a break in time",
                                         {*ended, drained.error()}));
      }
    }
    if (!reply.ok()) {
      return Dead(base::Error::WrapAll(
          "ORA-03113: the server did not answer a break in time: " + reply.error().text(),
          {*ended, reply.error()}));
    }
  }
  if (!reply.ok()) {
    return Dead(base::Error::Wrap(
        "ORA-03113: end-of-file on communication channel: " + reply.error().text(), reply.error()));
  }
  // The reader worked on its own copy, so the session takes over a changed dialect only once a
  // reply was read to its end.
  dialect_ = reader.dialect();
  // An id of 0 names no cursor and leaves the caller's value as it was.
  if (cursor_id != nullptr && reply->error && reply->error->cursor_id != 0) {
    *cursor_id = reply->error->cursor_id;
  }
  // A call that finished without an error number in spite of our break falls through and is
  // returned as a success, although its bound had ended.
  if (ended && reply->number() != 0) {
    // The break ended the call: its error says so, and the reason stays reachable.
    return base::Error::WrapAll(ServerError(*reply).text(),
                                {ErrBroken(), *ended, ServerError(*reply)});
  }
  return reply;
}

// Leaves `*phase_one` filled only on the fast path, where the first login phase travels with the
// negotiation. On the other path it stays empty, which is how LogIn knows that this phase is still
// to be sent.
base::Status Session::SetUp(const LoginRequest& request, const WaitBound& bound, Reply* phase_one) {
  const bool eor = channel_->offers_end_of_request();
  ttc::ProtocolRequest protocol;
  protocol.driver_name = request.driver_name;
  // A break during set-up gets 0 ms for its answer, so a login that runs out of time practically
  // ends the connection.
  const CallBound call{bound, std::chrono::milliseconds(0)};
  std::string out;
  oranet::Writer w(&out);
  if (channel_->offers_fast_auth()) {
    ttc::FastAuthRequest fast;
    fast.protocol = protocol;
    // Nothing has been negotiated when this single message is built, so it declares the highest
    // version the client knows.
    fast.data_types = ClientDataTypes(ttc::kFieldVersionMax, eor);
    fast.auth = PhaseOne(request);
    fast.auth_sequence = NextSequence();
    ttc::Encode(fast, w);
    // The answer ends with the end-of-request marker when the server offers it.
    end_of_request_ = eor;
    // `end_of_request_` had to be set before this call, because RoundTrip hands it to the reader
    // it creates.
    ASSIGN_OR_RETURN(*phase_one, RoundTrip(out, 0, call));
    if (!phase_one->protocol || !phase_one->data_types) {
      // The server's own error is preferred, as it says why the set-up answers are missing.
      if (phase_one->number() != 0) return ServerError(*phase_one);
      return base::Error::New("oci8: the server did not answer the fast set-up");
    }
    return base::OkStatus();
  }
  ttc::Encode(protocol, w);
  // `end_of_request_` is still false for this exchange and the next, so both replies end with
  // their status or error information.
  ASSIGN_OR_RETURN(Reply p, RoundTrip(out, 0, call));
  if (p.number() != 0) return ServerError(p);
  if (!p.protocol)
    return base::Error::New("oci8: the server did not answer the protocol negotiation");
  if (p.protocol->version < 6) {
    return base::Error::New("oci8: the server speaks an older two-task protocol than 12.1");
  }
  out.clear();
  // Declared at the field version both ends now speak, not above it.
  ttc::Encode(ClientDataTypes(dialect_.field_version, eor), w);
  ASSIGN_OR_RETURN(Reply d, RoundTrip(out, 0, call));
  if (d.number() != 0) return ServerError(d);
  if (!d.data_types) return base::Error::New("oci8: the server did not answer the data types");
  // From the next call on, replies end with the end-of-request marker where both ends use it.
  end_of_request_ = eor;
  return base::OkStatus();
}

base::Result<ServerInfo> Session::LogIn(const LoginRequest& request, const WaitBound& bound) {
  Reply one;
  RETURN_IF_ERROR(SetUp(request, bound, &one));
  // Checked only now because the set-up replies settle the field version.
  if (dialect_.field_version < ttc::kFieldVersion12_1) {
    return base::Error::New(
        "oci8: the server is older than Oracle 12.1, which the network driver "
        "needs");
  }
  const CallBound call{bound, std::chrono::milliseconds(0)};
  std::string out;
  oranet::Writer w(&out);
  // Without a protocol answer in `one` the separate negotiation was used, so the first phase goes
  // out here; on the fast path its answer is already at hand.
  if (!one.protocol) {
    ttc::Encode(PhaseOne(request), NextSequence(), dialect_, w);
    ASSIGN_OR_RETURN(one, RoundTrip(out, 0, call));
  }
  if (one.number() != 0) return ServerError(one);
  // This parameter carries two things: its flags are the verifier type and its value is the salt
  // in hex.
  const ttc::KeyValue* vfr = one.params.Find("AUTH_VFR_DATA");
  const std::string* sesskey = Param(one, "AUTH_SESSKEY");
  if (vfr == nullptr || sesskey == nullptr) {
    return base::Error::New("oci8: the server's login challenge has no verifier data");
  }
  const bool twelve = vfr->flags == ttc::kVerifier12c;
  if (!twelve && vfr->flags != ttc::kVerifier11g1 && vfr->flags != ttc::kVerifier11g2) {
    return NeedsClientLibrary(base::Format("a password verifier of type %d", vfr->flags));
  }
  ASSIGN_OR_RETURN(std::string salt, oranet::Unhex(vfr->value));
  ASSIGN_OR_RETURN(std::string sealed, oranet::Unhex(*sesskey));
  std::string cipher, password_key, combo;
  ASSIGN_OR_RETURN(std::string client_key, base::RandomBytes(twelve ? oranet::kServerKey12cSize
                                                                    : oranet::kServerKey11gSize));
  // Both halves of the key exchange must be equally long, 12c and 11g each having a size of their
  // own; a mismatch stops here, before any key is derived from the password.
  if (sealed.size() != client_key.size()) {
    return base::Error::New("oci8: the server's session key has the wrong length");
  }
  if (twelve) {
    const std::string* csk_hex = Param(one, "AUTH_PBKDF2_CSK_SALT");
    const int64_t iterations = NumberParam(one, "AUTH_PBKDF2_VGEN_COUNT");
    const int64_t sder = NumberParam(one, "AUTH_PBKDF2_SDER_COUNT");
    // A count that was absent arrives as 0 and fails the lower limit. The upper limits bound the
    // work a server can demand and let the casts to 32 bits below keep the value.
    if (csk_hex == nullptr || iterations < 1 || iterations > kMaxPbkdf2Iterations || sder < 1 ||
        sder > kMaxSderCount) {
      return base::Error::New(
          "oci8: the server's 12c login challenge is incomplete or out of range");
    }
    ASSIGN_OR_RETURN(std::string csk_salt, oranet::Unhex(*csk_hex));
    // Kept beyond this block's key derivation because the second phase sends it encrypted as the
    // speedy key.
    password_key =
        oranet::PasswordKey12c(request.password, salt, static_cast<uint32_t>(iterations));
    oranet::Verifier12c v{salt, static_cast<uint32_t>(iterations),
                          oranet::HashPasswordKey12c(password_key, salt)};
    cipher = oranet::SessionCipherKey(v);
    ASSIGN_OR_RETURN(std::string server_key, oranet::AesCbcDecrypt(cipher, sealed));
    // The combo key mixes the server's half, the client's half and a salt of its own; it encrypts
    // the password and later checks the server's proof.
    combo = oranet::ComboKey12c(server_key, client_key, csk_salt, static_cast<uint32_t>(sder));
  } else {
    cipher = oranet::SessionCipherKey(oranet::MakeVerifier11g(request.password, salt));
    ASSIGN_OR_RETURN(std::string server_key, oranet::AesCbcDecrypt(cipher, sealed));
    combo = oranet::ComboKey11g(server_key, client_key);
  }
  // The client's half goes back under the same cipher key that opened the server's half, so the
  // server can form the same combo key; the combo key itself is not sent.
  ASSIGN_OR_RETURN(std::string client_sealed, oranet::AesCbcEncrypt(cipher, client_key));
  ttc::AuthRequest two;
  two.function = ttc::kFuncAuthPhaseTwo;
  two.user = request.user;
  two.mode = LoginMode(request);
  two.pairs.push_back({"AUTH_SESSKEY", oranet::Hex(client_sealed), 1});
  if (twelve) {
    // These random bytes serve the speedy key alone; the password below gets 16 new ones.
    ASSIGN_OR_RETURN(std::string r16, base::RandomBytes(16));
    ASSIGN_OR_RETURN(std::string speedy, oranet::EncryptSpeedyKey(combo, password_key, r16));
    two.pairs.push_back({"AUTH_PBKDF2_SPEEDY_KEY", speedy, 0});
  }
  ASSIGN_OR_RETURN(std::string r16, base::RandomBytes(16));
  ASSIGN_OR_RETURN(std::string password, oranet::EncryptPassword(combo, request.password, r16));
  two.pairs.push_back({"AUTH_PASSWORD", password, 0});
  two.pairs.push_back({"SESSION_CLIENT_CHARSET", std::to_string(ttc::kCharsetUtf8), 0});
  two.pairs.push_back({"SESSION_CLIENT_DRIVER_NAME", request.driver_name, 0});
  two.pairs.push_back({"SESSION_CLIENT_VERSION", "318767104", 0});
  if (!request.alter_session.empty()) {
    // The terminating zero is built with an explicit length, since appending the literal "\0"
    // would add nothing.
    two.pairs.push_back({"AUTH_ALTER_SESSION", request.alter_session + std::string(1, '\0'), 1});
  }
  out.clear();
  ttc::Encode(two, NextSequence(), dialect_, w);
  ASSIGN_OR_RETURN(Reply reply, RoundTrip(out, 0, call));
  // Comes before the proof check, so that a wrong password is reported as the server's error and
  // not as a missing proof.
  if (reply.number() != 0) return ServerError(reply);
  const std::string* proof = Param(reply, "AUTH_SVR_RESPONSE");
  // An absent proof counts the same as a wrong one: without it, a server that accepts any password
  // would pass for the real one.
  if (proof == nullptr || !oranet::CheckServerResponse(combo, *proof)) return NoProof();
  ServerInfo info;
  for (const ttc::Warning& warning : reply.warnings) info.warnings.push_back(warning.message);
  if (const std::string* v = Param(reply, "AUTH_VERSION_STRING")) info.version_string = *v;
  // This and the two numbers below are informative only, so a parameter the server left out
  // becomes 0 and does not fail the login.
  info.version_number = static_cast<uint32_t>(NumberParam(reply, "AUTH_VERSION_NO"));
  info.sid = static_cast<uint32_t>(NumberParam(reply, "AUTH_SESSION_ID"));
  info.serial = static_cast<uint32_t>(NumberParam(reply, "AUTH_SERIAL_NUM"));
  return info;
}

// Does nothing on a dead session, so calling it twice is harmless. The channel is shut down
// whether or not the server answers, and no round trip can follow.
void Session::LogOff(const WaitBound& bound) {
  if (dead_) return;
  std::string out;
  oranet::Writer w(&out);
  ttc::EncodeSimpleCall(ttc::kFuncLogoff, NextSequence(), dialect_, w);
  (void)RoundTrip(out, 0, CallBound{bound, std::chrono::milliseconds(0)});
  channel_->Shutdown();
  dead_ = true;
}

}  // namespace ocinet
