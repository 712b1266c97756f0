/*
 * Plays the client's side of the Oracle network protocol against a listener on the loopback
 * address. The calls build on each other: Connect settles packet format and features, SetUp the
 * field version and end-of-request marker, Login proves the password in two phases, and then Call
 * sends messages such as those ExecuteSql encodes. Everything received passes through ReadPacket,
 * and replies are put together in ReadReply. The object keeps what was negotiated, plus the column
 * count of the last described query, because later messages cannot be decoded without them.
 */
#include "tools/oracle_standin/net/testing/net_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/random.h"
#include "oranet/ano.h"
#include "oranet/auth_crypto.h"
#include "oranet/nv_pair.h"

namespace oracle_standin::net::testing {
namespace {

namespace ttc = oranet::ttc;

// Replies come within this long, or the test fails instead of hanging.
constexpr int kReadTimeoutMs = 30000;

// Random bytes; without the system's random source nothing here can go on.
std::string Random(size_t n) {
  base::Result<std::string> bytes = base::RandomBytes(n);
  if (!bytes.ok()) std::abort();
  return std::move(*bytes);
}

// A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed connection
// into a false result instead of a SIGPIPE that would kill the process.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The packet type is the fifth byte of the header, so `packet` must hold at least that much; the
// framer's whole packets do.
uint8_t TypeOf(const std::string& packet) { return static_cast<uint8_t>(packet[4]); }

}  // namespace

base::Result<std::string> NetTestClient::ReadPacket() {
  while (true) {
    // The framer is asked first because one recv may bring several packets; waiting on the socket
    // while one is already buffered could time out for nothing.
    auto packet = framer_.Next();
    if (!packet.ok()) return packet.error();
    if (*packet) return std::move(**packet);
    pollfd p{fd_.get(), POLLIN, 0};
    // The time limit applies to each wait, not to the whole packet: bytes that keep arriving start
    // it again.
    if (poll(&p, 1, kReadTimeoutMs) <= 0) return base::Error::New("no answer from the listener");
    char chunk[65536];
    ssize_t n = recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n <= 0) return base::Error::New("the listener closed the connection");
    framer_.Append(std::string_view(chunk, static_cast<size_t>(n)));
  }
}

ConnectResult NetTestClient::Connect(int port, const std::string& descriptor, uint32_t sdu) {
  ConnectResult out;
  fd_.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    out.detail = std::string("connect: ") + std::strerror(errno);
    return out;
  }
  // Goes round again only when the listener asks for a resend; the same connect packet is then
  // sent once more.
  while (true) {
    oranet::ConnectPacket c;
    c.sdu = sdu;
    c.connect_data = descriptor;
    std::string bytes = oranet::EncodeConnect(c);
    // A descriptor too long for the connect packet follows it in a data packet. That packet uses
    // the small header form, since nothing has been negotiated yet.
    if (descriptor.size() > oranet::kMaxInlineConnectData) {
      bytes += oranet::EncodeData(0, descriptor, false);
    }
    if (!WriteAll(fd_.get(), bytes)) return out;
    auto packet = ReadPacket();
    if (!packet.ok()) {
      out.detail = packet.error().text();
      return out;
    }
    switch (static_cast<oranet::PacketType>(TypeOf(*packet))) {
      case oranet::PacketType::kResend:
        ++out.resends;
        continue;
      case oranet::PacketType::kRefuse: {
        auto r = oranet::DecodeRefuse(*packet);
        auto nv = r.ok() ? oranet::ParseNvPair(r->data) : base::Result<oranet::NvPair>(r.error());
        out.kind = ConnectResult::Kind::kRefused;
        // Refuse data that cannot be parsed gives code -1, but the result still counts as refused.
        out.refuse_code = nv.ok() ? std::atoi(nv->ValueAt({"DESCRIPTION", "ERR"}).c_str()) : -1;
        return out;
      }
      case oranet::PacketType::kRedirect: {
        auto r = oranet::DecodeRedirect(*packet);
        out.kind = ConnectResult::Kind::kRedirected;
        out.redirect_to = r.ok() ? r->address : "";
        return out;
      }
      case oranet::PacketType::kAccept:
        // Leaves the switch only; the accepted connection is dealt with below it.
        break;
      default:
        out.detail = "unexpected packet type " + std::to_string(TypeOf(*packet));
        return out;
    }
    auto accept = oranet::DecodeAccept(*packet);
    if (!accept.ok()) {
      out.detail = accept.error().text();
      return out;
    }
    out.accept = *accept;
    large_sdu_ = accept->version >= oranet::kVersionLargeSdu;
    sdu_ = accept->sdu;
    // Must come before the next ReadPacket: the accepted version decides how packet lengths are
    // encoded, and the framer would otherwise cut the stream in the wrong places.
    framer_.Negotiated(large_sdu_, oranet::kMaxSdu);
    offers_eor_ = accept->flags2 & oranet::kAcceptEndOfRequest;
    offers_fast_auth_ = accept->flags2 & oranet::kAcceptFastAuth;
    // The listener always offers the network services negotiation.
    const std::string na = oranet::EncodeNa(oranet::ClientNaRequest(0x17000000, Random(8)));
    if (!WriteAll(fd_.get(), oranet::EncodeData(0, na, large_sdu_))) return out;
    auto answer = ReadPacket();
    if (!answer.ok()) {
      out.detail = answer.error().text();
      return out;
    }
    auto data = oranet::DecodeData(*answer);
    auto response =
        data.ok() ? oranet::DecodeNa(data->payload) : base::Result<oranet::NaMessage>(data.error());
    if (!response.ok()) {
      out.detail = response.error().text();
      return out;
    }
    // A failed check does not fail the connect. The text is kept in na_error_ and the result is
    // still kAccepted.
    if (auto st = oranet::CheckServerNaResponse(*response); !st.ok()) {
      na_error_ = st.error().text();
    }
    out.kind = ConnectResult::Kind::kAccepted;
    return out;
  }
}

base::Status NetTestClient::WritePayload(const std::string& payload) {
  // Each data packet spends its header and two bytes of data flags from the SDU. With 8182 bytes
  // of room, a payload of 10000 goes out as 8182 and 1818 bytes, and only the second packet has
  // the end flag.
  const size_t room = sdu_ - oranet::kPacketHeaderSize - 2;
  std::string wire;
  for (size_t at = 0; at < payload.size(); at += room) {
    const bool last = at + room >= payload.size();
    wire += oranet::EncodeData(last ? oranet::kDataEndOfRpc : 0,
                               std::string_view(payload).substr(at, room), large_sdu_);
  }
  if (!WriteAll(fd_.get(), wire)) return base::Error::New("send failed");
  return base::OkStatus();
}

// Only sends the marker; the exchange that follows is completed by ReadReply, which the caller
// must still call.
base::Status NetTestClient::SendBreak() {
  if (!WriteAll(fd_.get(), oranet::EncodeMarker({oranet::kMarkerData, oranet::kMarkerInterrupt},
                                                large_sdu_))) {
    return base::Error::New("send failed");
  }
  return base::OkStatus();
}

// `first_expected` names the set-up message that ends the reply by itself. With 0 the reply ends
// at a status, an error or the end-of-request marker, as negotiated.
base::Result<Reply> NetTestClient::ReadReply(uint8_t first_expected) {
  Reply reply;
  std::string payload;
  while (true) {
    auto packet = ReadPacket();
    if (!packet.ok()) return packet.error();
    if (static_cast<oranet::PacketType>(TypeOf(*packet)) == oranet::PacketType::kMarker) {
      auto m = oranet::DecodeMarker(*packet);
      if (!m.ok()) return m.error();
      // A reset outside an exchange carries nothing to answer, so reading goes on.
      if (m->data == oranet::kMarkerReset) continue;
      // The server broke the call: reset, wait for its reset, and read the reply after it.
      reply.broke = true;
      if (!WriteAll(fd_.get(), oranet::EncodeMarker({oranet::kMarkerData, oranet::kMarkerReset},
                                                    large_sdu_))) {
        return base::Error::New("send failed");
      }
      // Whatever arrives before the server's reset belongs to the broken call and is dropped.
      while (true) {
        auto next = ReadPacket();
        if (!next.ok()) return next.error();
        auto r = oranet::DecodeMarker(*next);
        if (r.ok() && r->data == oranet::kMarkerReset) break;
      }
      // The part of the reply received before the break must go too, or the new reply would be
      // parsed as its continuation.
      payload.clear();
      continue;
    }
    auto data = oranet::DecodeData(*packet);
    if (!data.ok()) return data.error();
    payload.append(data->payload);
    // Parse what has arrived; a message cut short waits for the next packet.
    oranet::Reader r(payload);
    // Each packet restarts the parse from the beginning of the payload with a new result, so a
    // message cut at a packet boundary is neither lost nor counted twice.
    Reply parsed = reply;
    parsed.rows.clear();
    bool done = false;
    // A fetch reply has rows but no describe information, so the count comes from the earlier
    // reply. The member is updated only once the reply is complete.
    size_t columns = columns_;
    while (!done && r.ok() && !r.AtEnd()) {
      const uint8_t type = r.U8();
      switch (type) {
        case ttc::kMsgProtocol: {
          ttc::ProtocolResponse p;
          if (ttc::Decode(r, &p)) {
            // The lower version of the two sides wins: 24 here and 17 there give 17. Taking the
            // minimum also makes it harmless to parse the same message again.
            dialect_.field_version = std::min<uint8_t>(
                dialect_.field_version, ttc::Cap(p.compile_caps, ttc::kCapFieldVersion));
            // In a fast-authentication reply the protocol and data type answers come ahead of the
            // login answer, so there they must not end the reading.
            done = first_expected == ttc::kMsgProtocol;
          }
          break;
        }
        case ttc::kMsgDataTypes: {
          ttc::DataTypesResponse d;
          done = ttc::Decode(r, &d) && first_expected == ttc::kMsgDataTypes;
          break;
        }
        case ttc::kMsgParameter:
          ttc::Decode(r, &parsed.params);
          break;
        case ttc::kMsgWarning: {
          ttc::Warning warning;
          if (ttc::Decode(r, &warning)) parsed.warning = warning;
          break;
        }
        case ttc::kMsgStatus: {
          ttc::Status s;
          if (ttc::Decode(r, &s)) {
            parsed.status = true;
            // Once the marker is in use, a status or error no longer ends the reply; stopping here
            // would leave the marker for the next call to trip over.
            done = !end_of_request_;
          }
          break;
        }
        case ttc::kMsgError: {
          ttc::ErrorInfo e;
          if (ttc::Decode(r, dialect_, &e)) {
            parsed.error = e;
            done = !end_of_request_;
          }
          break;
        }
        case ttc::kMsgDescribeInfo: {
          ttc::DescribeInfo d;
          if (ttc::Decode(r, dialect_, &d)) {
            // Must be set before the row messages behind it, since DecodeRow needs the number of
            // columns.
            columns = d.columns.size();
            parsed.describe = std::move(d);
          }
          break;
        }
        case ttc::kMsgRowHeader: {
          ttc::RowHeader h;
          ttc::Decode(r, &h);
          break;
        }
        case ttc::kMsgRowData: {
          ttc::RowData row;
          if (ttc::DecodeRow(r, columns, &row)) parsed.rows.push_back(std::move(row));
          break;
        }
        case ttc::kMsgEndOfRequest:
          done = true;
          break;
        default:
          return base::Error::New("unexpected message type " + std::to_string(type));
      }
    }
    // Only malformed data is an error. A reader that merely ran out of bytes falls through, and
    // the loop waits for another packet.
    if (r.state() == oranet::Reader::State::kMalformed) return base::Error::New(r.error());
    if (done) {
      columns_ = columns;
      parsed.rows.insert(parsed.rows.begin(), reply.rows.begin(), reply.rows.end());
      return parsed;
    }
  }
}

base::Result<Reply> NetTestClient::Call(const std::string& payload) {
  if (auto st = WritePayload(payload); !st.ok()) return st.error();
  return ReadReply(0);
}

base::Status NetTestClient::SetUp(const std::string& user_for_fast_auth) {
  ttc::ProtocolRequest protocol;
  protocol.driver_name = "stand-in test client";
  ttc::DataTypesRequest types;
  types.compile_caps = ttc::ServerCompileCaps(ttc::kFieldVersionMax, offers_eor_);
  types.runtime_caps = ttc::ServerRuntimeCaps();
  types.types = {{ttc::kTypeVarchar, ttc::kTypeVarchar, 1},
                 {ttc::kTypeNumber, ttc::kTypeNumber, 10},
                 {ttc::kTypeDate, ttc::kTypeDate, 10},
                 {ttc::kTypeChar, ttc::kTypeChar, 1}};
  std::string out;
  oranet::Writer w(&out);
  // The single-message set-up needs both the listener's offer and a user name, because phase one
  // of the login travels with it. Otherwise two round trips are made and Login sends phase one
  // itself.
  if (offers_fast_auth_ && !user_for_fast_auth.empty()) {
    ttc::FastAuthRequest fast;
    fast.protocol = protocol;
    fast.data_types = types;
    fast.auth.user = user_for_fast_auth;
    fast.auth.pairs = {{"AUTH_PROGRAM_NM", "net_test", 0}};
    fast.auth_sequence = NextSequence();
    ttc::Encode(fast, w);
    // Set before reading, as this one reply already ends with the marker when it was offered.
    end_of_request_ = offers_eor_;
    auto reply = Call(out);
    if (!reply.ok()) return reply.error();
    if (reply->number()) return base::Error::New(reply->error->message);
    // Login picks up this answer later if it is called for the same user.
    pending_phase_one_user_ = user_for_fast_auth;
    fast_auth_phase_one_ = *reply;
    return base::OkStatus();
  }
  ttc::Encode(protocol, w);
  if (auto st = WritePayload(out); !st.ok()) return st;
  auto p = ReadReply(ttc::kMsgProtocol);
  if (!p.ok()) return p.error();
  // The writer appends to `out`, so without this the protocol message would be sent a second time.
  out.clear();
  ttc::Encode(types, w);
  if (auto st = WritePayload(out); !st.ok()) return st;
  auto d = ReadReply(ttc::kMsgDataTypes);
  if (!d.ok()) return d.error();
  // Only now, because the two set-up replies end with their own message and not with the marker.
  end_of_request_ = offers_eor_;
  return base::OkStatus();
}

base::Result<Reply> NetTestClient::Login(const std::string& user, const std::string& password,
                                         uint32_t extra_mode) {
  const uint32_t mode = ttc::kAuthModeLogon | ttc::kAuthModeWithPassword | extra_mode;
  Reply one;
  // The saved answer fits only the user it was asked for and a login without extra mode bits. It
  // is used once, since its session key belongs to a single login.
  if (fast_auth_phase_one_ && pending_phase_one_user_ == user && extra_mode == 0) {
    one = *fast_auth_phase_one_;
    fast_auth_phase_one_.reset();
  } else {
    ttc::AuthRequest a;
    a.function = ttc::kFuncAuthPhaseOne;
    a.user = user;
    a.mode = mode;
    a.pairs = {{"AUTH_TERMINAL", "tty", 0},
               {"AUTH_PROGRAM_NM", "net_test", 0},
               {"AUTH_MACHINE", "localhost", 0},
               {"AUTH_PID", "1", 0},
               {"AUTH_SID", "tester", 0}};
    std::string out;
    oranet::Writer w(&out);
    ttc::Encode(a, NextSequence(), dialect_, w);
    auto reply = Call(out);
    if (!reply.ok()) return reply.error();
    // A refusal by the server is returned as a reply, not as an error, so that a test can look at
    // its number.
    if (reply->number()) return *reply;
    one = *reply;
  }
  const auto* vfr = one.params.Find("AUTH_VFR_DATA");
  const auto* sesskey = one.params.Find("AUTH_SESSKEY");
  if (!vfr || !sesskey) return base::Error::New("phase one without verifier data");
  // The flags of the verifier data tell which kind the account has, and with it how every key
  // below is derived.
  const bool twelve = vfr->flags == ttc::kVerifier12c;
  auto salt = oranet::Unhex(vfr->value);
  auto sealed = oranet::Unhex(sesskey->value);
  if (!salt.ok() || !sealed.ok()) return base::Error::New("phase one hex");
  std::string cipher, password_key;
  uint32_t iterations = 0;
  if (twelve) {
    iterations =
        static_cast<uint32_t>(std::stoul(one.params.Find("AUTH_PBKDF2_VGEN_COUNT")->value));
    // For 12c the password is first stretched with the salt and iteration count the server sent.
    // The resulting key is needed twice: for the verifier hash here and for the speedy key in
    // phase two.
    password_key = oranet::PasswordKey12c(password, *salt, iterations);
    oranet::Verifier12c v{*salt, iterations, oranet::HashPasswordKey12c(password_key, *salt)};
    cipher = oranet::SessionCipherKey(v);
  } else {
    cipher = oranet::SessionCipherKey(oranet::MakeVerifier11g(password, *salt));
  }
  // Both sides derive the same cipher key from the verifier, so a wrong password shows up as a
  // wrong server key here.
  auto server_key = oranet::AesCbcDecrypt(cipher, *sealed);
  if (!server_key.ok()) return server_key.error();
  // The client adds its own random half of the same length. The combined key depends on both
  // halves and protects the password on its way.
  const std::string client_key = Random(server_key->size());
  auto client_sealed = oranet::AesCbcEncrypt(cipher, client_key);
  std::string combo;
  if (twelve) {
    // The 12c combination takes one more salt and iteration count from the phase one answer; 11g
    // needs only the two halves.
    auto csk = oranet::Unhex(one.params.Find("AUTH_PBKDF2_CSK_SALT")->value);
    const uint32_t sder =
        static_cast<uint32_t>(std::stoul(one.params.Find("AUTH_PBKDF2_SDER_COUNT")->value));
    combo = oranet::ComboKey12c(*server_key, client_key, *csk, sder);
  } else {
    combo = oranet::ComboKey11g(*server_key, client_key);
  }
  ttc::AuthRequest two;
  two.function = ttc::kFuncAuthPhaseTwo;
  two.user = user;
  two.mode = mode;
  two.pairs.push_back({"AUTH_SESSKEY", oranet::Hex(*client_sealed), 1});
  if (twelve) {
    two.pairs.push_back(
        {"AUTH_PBKDF2_SPEEDY_KEY", *oranet::EncryptSpeedyKey(combo, password_key, Random(16)), 0});
  }
  two.pairs.push_back({"SESSION_CLIENT_CHARSET", "873", 0});
  two.pairs.push_back({"SESSION_CLIENT_DRIVER_NAME", "net_test", 0});
  // The explicit length keeps the closing zero byte: the statement has 36 characters and the zero
  // makes 37. Built from the literal alone, the string would stop before it.
  two.pairs.push_back(
      {"AUTH_ALTER_SESSION", std::string("ALTER SESSION SET TIME_ZONE='+00:00'\0", 37), 1});
  two.pairs.push_back({"AUTH_PASSWORD", *oranet::EncryptPassword(combo, password, Random(16)), 0});
  std::string out;
  oranet::Writer w(&out);
  ttc::Encode(two, NextSequence(), dialect_, w);
  auto reply = Call(out);
  // A rejected login also leaves here, with its error number in the reply; the proof below is
  // looked for only after success.
  if (!reply.ok() || reply->number()) return reply;
  const auto* proof = reply->params.Find("AUTH_SVR_RESPONSE");
  // The check uses the combined key, so it also catches a server that accepted the login without
  // being able to derive that key.
  if (!proof || !oranet::CheckServerResponse(combo, proof->value)) {
    return base::Error::New("the server did not prove that it knows the verifier");
  }
  return reply;
}

// Only encodes the request and uses up a sequence number; the caller sends it with Call or
// WritePayload.
std::string NetTestClient::ExecuteSql(const std::string& sql, uint32_t prefetch,
                                      const std::vector<ttc::BindMetadata>& binds,
                                      const std::vector<ttc::BindRow>& rows) {
  std::string first;
  // Eight characters are enough for the longest word tested, DECLARE. The text must start with
  // that word: after a leading blank or comment, a query would be sent as an ordinary statement.
  for (char c : sql.substr(0, 8)) first.push_back(static_cast<char>(std::toupper(c)));
  const bool query = first.rfind("SELECT", 0) == 0;
  const bool plsql = first.rfind("BEGIN", 0) == 0 || first.rfind("DECLARE", 0) == 0;
  ttc::ExecuteRequest e;
  e.options = ttc::kExecParse | ttc::kExecExecute;
  if (!plsql) e.options |= ttc::kExecNotPlsql;
  // With a prefetch of 0 the query is run and described, and its rows have to be fetched
  // separately.
  if (query && prefetch > 0) e.options |= ttc::kExecFetch;
  if (!binds.empty()) e.options |= ttc::kExecBind | (plsql ? ttc::kExecPlsqlBind : 0);
  e.sql = sql;
  e.prefetch_rows = prefetch;
  e.al8i4[0] = 1;
  // For other statements this is the number of executions: three bind rows give 3 and none gives
  // 1. A query puts 0 here.
  e.al8i4[1] = query ? 0 : static_cast<uint32_t>(rows.empty() ? 1 : rows.size());
  e.al8i4[7] = query ? 1 : 0;
  e.binds = binds;
  e.rows = rows;
  std::string out;
  oranet::Writer w(&out);
  ttc::Encode(e, NextSequence(), dialect_, w);
  return out;
}

// No logoff message is sent, so the listener simply sees the connection end.
void NetTestClient::Close() { fd_.Reset(); }

}  // namespace oracle_standin::net::testing
