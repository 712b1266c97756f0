/*
 * Runs one client connection from its connect packet to its end. Run settles the connection
 * parameters, then loops: Next gathers packets until Decode finds a complete request, and Handle
 * answers it through HandleSetUp before login or HandleCall after it. `phase_` decides which
 * messages are acceptable, and `dialect_` how both directions are encoded. Replies are collected
 * in a string and sent whole, so that a break noticed during the call can be settled before any of
 * the reply goes out. A reading thread behind `inbox_` passes breaks to the connection while a
 * call is still running.
 */
#include "tools/oracle_standin/net/session.h"

#include <cstdio>
#include <utility>

#include "oranet/packet.h"
#include "oranet/ttc_reader.h"
#include "oranet/ttc_reply.h"
#include "tools/oracle_standin/net/replies.h"

namespace oracle_standin::net {
namespace {

namespace ttc = oranet::ttc;

// A request larger than this is no request a client of the stand-in sends.
constexpr size_t kMaxRequestBytes = 64 << 20;
// How long the client has to answer our break marker with its reset.
constexpr int kResetTimeoutMs = 30000;
constexpr char kBanner[] = "Oracle stand-in (simulated database)";

void Log(const std::string& what) {
  std::fprintf(stderr, "oracle-standin: net: %s\n", what.c_str());
}

OraError Malformed(const std::string& why) { return Ora(3137, why); }

}  // namespace

// `db` is copied into `db_`, not moved, because `conn_` is built from it as well.
Session::Session(base::UniqueFd fd, std::shared_ptr<Database> db, ListenAddress self,
                 RequestTrace trace)
    : channel_(std::move(fd)),
      db_(db),
      self_(std::move(self)),
      trace_(std::move(trace)),
      conn_(db),
      calls_(conn_) {}

// The inbox's callbacks use `conn_` and `trace_`, so it goes before any member is destroyed. After
// a completed Run it is already empty and this does nothing.
Session::~Session() { inbox_.reset(); }

void Session::Run() {
  Database::NetSettings settings;
  if (auto e = db_->Net(&settings)) {
    Log("cannot read the state: " + e->Text());
    return;
  }
  // The settings are read once per connection; `profile_` points into constant data and stays
  // valid for the session.
  profile_ = &ProfileFor(settings.server_version);
  auto accepted = RunConnectPhase(channel_, *db_, *profile_, settings, self_, trace_);
  if (!accepted.ok()) return;
  accepted_ = *accepted;
  conn_.set_service(accepted_.service);
  // This is the server's own version, used until SetDialect lowers it to what the client can read.
  // Errors sent during set-up are encoded with it.
  dialect_.field_version = profile_->field_version;
  login_.emplace(*profile_, accepted_.service, settings.wrong_server_proof);
  // Stays empty without a trace, so markers are then reported to nobody.
  std::function<void(const oranet::MarkerPacket&)> on_marker;
  if (trace_) {
    on_marker = [this](const oranet::MarkerPacket& m) {
      TracedRequest t;
      t.kind = TracedRequest::Kind::kMarker;
      t.marker = m;
      trace_(t);
    };
  }
  inbox_ = std::make_unique<Inbox>(
      &channel_, [this] { conn_.Break(); }, std::move(on_marker));
  while (true) {
    Request request = Next();
    if (!Handle(request)) break;
  }
  // The reading thread calls into the connection: it stops before the connection goes.
  inbox_.reset();
}

// Collects data packets until they form one request. Returning a default Request ends the session,
// as Handle does for kEnd; the end of the stream, an undecodable packet and the end-of-file flag
// all come out that way.
Session::Request Session::Next() {
  std::string payload;
  while (true) {
    auto packet = inbox_->Next(-1);
    if (!packet.ok()) return Request{};
    // Byte 4 of an Oracle Net header is the packet type.
    const auto type = static_cast<oranet::PacketType>(static_cast<uint8_t>((*packet)[4]));
    if (type == oranet::PacketType::kMarker) {
      if (IsBreakMarker(*packet)) {
        Request r;
        r.kind = Request::Kind::kBreak;
        return r;
      }
      continue;  // a reset with no break before it changes nothing
    }
    if (type != oranet::PacketType::kData) {
      Log("packet type " + std::to_string(static_cast<int>(type)) + " in a conversation");
      return Request{};
    }
    auto data = oranet::DecodeData(*packet);
    if (!data.ok() || (data->flags & oranet::kDataEndOfFile)) return Request{};
    payload.append(data->payload);
    // The limit is 67,108,864 bytes, checked before decoding, so an endless request cannot grow
    // the buffer further.
    if (payload.size() > kMaxRequestBytes) {
      Request r;
      r.kind = Request::Kind::kMalformed;
      r.error = "request of more than 64 MiB";
      return r;
    }
    Request r = Decode(payload, (data->flags & oranet::kDataEndOfRpc) != 0);
    // Type 0 is Decode's sign for an incomplete request. The payload is kept and decoded again
    // from its first byte once the next packet is appended, so Decode must leave no trace in the
    // session.
    if (r.kind == Request::Kind::kMessage && r.type == 0) continue;  // more packets follow
    return r;
  }
}

// Reads any number of piggybacks and then exactly one main message. A request cut in two first
// returns type 0; with the second packet appended it decodes completely. `final_packet` says that
// nothing more will come, which turns the same shortage into a malformed request.
Session::Request Session::Decode(const std::string& payload, bool final_packet) {
  oranet::Reader r(payload);
  Request out;
  out.kind = Request::Kind::kMessage;
  uint8_t type = 0;
  while (true) {
    type = r.U8();
    if (!r.ok()) break;
    if (type == ttc::kMsgPiggyback) {
      ttc::FunctionHeader h;
      if (!ttc::DecodeHeader(r, dialect_, type, &h)) break;
      // Other piggybacks are refused, because without knowing their layout the start of the main
      // message cannot be found.
      if (h.function != ttc::kFuncCloseCursors) {
        r.Fail("piggyback function " + std::to_string(h.function));
        break;
      }
      ttc::CloseCursors cc;
      if (!ttc::Decode(r, &cc)) break;
      out.close_cursors.push_back(std::move(cc));
      continue;
    }
    switch (type) {
      case ttc::kMsgProtocol:
        ttc::Decode(r, &out.protocol);
        break;
      case ttc::kMsgDataTypes:
        ttc::Decode(r, &out.data_types);
        break;
      case ttc::kMsgFastAuth:
        ttc::Decode(r, &out.fast_auth);
        break;
      case ttc::kMsgFunction: {
        if (!ttc::DecodeHeader(r, dialect_, type, &out.header)) break;
        switch (out.header.function) {
          case ttc::kFuncAuthPhaseOne:
          case ttc::kFuncAuthPhaseTwo:
            ttc::Decode(r, out.header.function, &out.auth);
            break;
          case ttc::kFuncExecute:
            ttc::Decode(r, dialect_, &out.execute);
            break;
          case ttc::kFuncReexecute:
          case ttc::kFuncReexecuteAndFetch: {
            if (!ttc::DecodeHead(r, out.header.function, &out.reexecute)) break;
            // Re-executed rows carry no types of their own, so they are read with the bind
            // metadata kept for the cursor. Piggybacked closes are applied later, in Handle, so a
            // cursor closed by this very request still has its metadata here. An unknown cursor is
            // decoded as having no binds.
            const auto* binds = calls_.BindsOf(out.reexecute.cursor_id);
            static const std::vector<ttc::BindMetadata> kNone;
            const auto& b = binds ? *binds : kNone;
            ttc::DecodeBindRows(r, b, ttc::ReexecuteRowCount(out.reexecute, b.size()),
                                &out.reexecute.rows);
            break;
          }
          case ttc::kFuncFetch:
            ttc::Decode(r, &out.fetch);
            break;
          case ttc::kFuncCommit:
          case ttc::kFuncRollback:
          case ttc::kFuncPing:
          case ttc::kFuncLogoff:
            break;
          default:
            r.Fail("function code " + std::to_string(out.header.function));
        }
        break;
      }
      default:
        r.Fail("message type " + std::to_string(type));
    }
    // Only a piggyback goes round the loop again; the main message ends it, whether it decoded or
    // not.
    break;
  }
  // Must come before the general error test, since a truncated reader is not ok either.
  if (r.state() == oranet::Reader::State::kTruncated && !final_packet) return out;  // type 0
  if (!r.ok()) {
    out.kind = Request::Kind::kMalformed;
    out.error = r.error();
  } else if (!r.AtEnd()) {
    // Leftover bytes mean the request was understood differently from how the client wrote it, so
    // it is rejected rather than partly executed.
    out.kind = Request::Kind::kMalformed;
    out.error = std::to_string(r.remaining()) + " bytes after the request";
  } else {
    out.type = type;
  }
  return out;
}

// Answers one request and returns whether the session goes on. A malformed request is answered
// with an error and the conversation continues.
bool Session::Handle(Request& request) {
  std::string reply;
  oranet::Writer w(&reply);
  bool keep = true;
  switch (request.kind) {
    case Request::Kind::kEnd:
      return false;
    case Request::Kind::kBreak:
      // A break between calls: the exchange, then the cancelled call's error.
      if (!BreakReset()) return false;
      // ORA-01013 is the error for a call the user cancelled.
      WriteErrorInfo(conn_, Ora(1013), 0, 0, 0, dialect_, w);
      return Send(std::move(reply));
    case Request::Kind::kMalformed:
      Log("rejected a request: " + request.error);
      WriteErrorInfo(conn_, Malformed(request.error), 0, 0, 0, dialect_, w);
      break;
    case Request::Kind::kMessage:
      if (trace_) Trace(request);
      // Closes run before the main call, in the order the client packed them.
      for (const auto& cc : request.close_cursors) calls_.Close(cc.cursor_ids);
      keep = phase_ == Phase::kLoggedIn ? HandleCall(request, w) : HandleSetUp(request, w);
      break;
  }
  // An empty reply means the client gets no answer, as when a ping finds the server gone.
  if (reply.empty()) return keep;
  // A break that arrived during the call is still queued. The marker exchange comes first and the
  // finished reply follows it; BreakReset drops the queued marker while waiting for the reset.
  if (inbox_->BreakQueued() && !BreakReset()) return false;
  if (!Send(std::move(reply))) return false;
  // Applied after Send, so the data types reply itself still goes out without the marker. The
  // exchange also empties the pending value, so it takes effect once.
  if (pending_end_of_request_) end_of_request_ = *std::exchange(pending_end_of_request_, {});
  return keep;
}

void Session::Trace(const Request& request) {
  TracedRequest t;
  t.message_type = request.type;
  // Zero for anything but a function message, so the switch below copies only a body that was
  // really decoded.
  t.function = request.type == ttc::kMsgFunction ? request.header.function : 0;
  for (const auto& cc : request.close_cursors) {
    t.closed_cursors.insert(t.closed_cursors.end(), cc.cursor_ids.begin(), cc.cursor_ids.end());
  }
  if (request.type == ttc::kMsgProtocol) t.protocol = request.protocol;
  if (request.type == ttc::kMsgDataTypes) t.data_types = request.data_types;
  switch (t.function) {
    case ttc::kFuncExecute:
      t.execute = request.execute;
      break;
    case ttc::kFuncReexecute:
    case ttc::kFuncReexecuteAndFetch:
      t.reexecute = request.reexecute;
      break;
    case ttc::kFuncFetch:
      t.fetch = request.fetch;
      break;
    case ttc::kFuncAuthPhaseOne:
    case ttc::kFuncAuthPhaseTwo:
      t.auth = request.auth;
      break;
  }
  if (request.type == ttc::kMsgFastAuth) {
    t.fast_auth = request.fast_auth;
    t.auth = request.fast_auth.auth;
    // The copy in `auth` is labelled as phase one, so a trace reader sees a fast login like an
    // ordinary one.
    t.auth->function = ttc::kFuncAuthPhaseOne;
  }
  trace_(t);
}

void Session::SetDialect(const ttc::DataTypesRequest& client) {
  const uint8_t theirs = ttc::Cap(client.compile_caps, ttc::kCapFieldVersion);
  // The older side wins: a client announcing 7 to a profile of 12 gets 7.
  dialect_.field_version = std::min(theirs, profile_->field_version);
}

void Session::WriteProtocol(oranet::Writer& w) {
  ttc::ProtocolResponse p;
  p.banner = kBanner;
  p.fdo = ttc::MakeFdo(ttc::kCharsetUtf16);
  p.compile_caps = ttc::ServerCompileCaps(profile_->field_version, profile_->end_of_request);
  p.runtime_caps = ttc::ServerRuntimeCaps();
  ttc::Encode(p, w);
}

void Session::WriteDataTypes(const ttc::DataTypesRequest& client, oranet::Writer& w) {
  // Every type the client lists is taken as it asks.
  ttc::DataTypesResponse reply;
  reply.types = client.types;
  ttc::Encode(reply, w);
}

// Takes the client through kProtocol, kDataTypes and kLogin to kLoggedIn; fast authentication goes
// from kProtocol to kLogin in one message. A refusal writes an error, leaves the phase as it
// stands and keeps the connection, so the client may try again.
bool Session::HandleSetUp(Request& request, oranet::Writer& w) {
  auto refuse = [&](const OraError& e) {
    WriteErrorInfo(conn_, e, 0, 0, 0, dialect_, w);
    return true;
  };
  auto check_client = [&](const ttc::DataTypesRequest& client) -> MaybeError {
    if (client.charset != ttc::kCharsetUtf8) return Ora(12705);
    return std::nullopt;
  };
  switch (request.type) {
    case ttc::kMsgProtocol: {
      if (phase_ != Phase::kProtocol) return refuse(Malformed("protocol negotiation again"));
      bool six = false;
      // One offered version 6 is enough, wherever it stands in the list.
      for (uint8_t v : request.protocol.versions) six |= v == 6;
      if (!six) return refuse(Malformed("protocol versions without 6"));
      WriteProtocol(w);
      phase_ = Phase::kDataTypes;
      return true;
    }
    case ttc::kMsgDataTypes: {
      if (phase_ != Phase::kDataTypes) return refuse(Malformed("data types out of order"));
      if (auto e = check_client(request.data_types)) return refuse(*e);
      SetDialect(request.data_types);
      WriteDataTypes(request.data_types, w);
      phase_ = Phase::kLogin;
      // The client counts on end-of-request markers only after this reply.
      const bool eor =
          accepted_.end_of_request &&
          (ttc::Cap(request.data_types.compile_caps, ttc::kCapTtc4) & ttc::kCapTtc4EndOfRequest);
      // Held back until this reply is sent; Handle then makes it current.
      pending_end_of_request_ = eor;
      return true;
    }
    case ttc::kMsgFastAuth: {
      if (phase_ != Phase::kProtocol || !accepted_.fast_auth) {
        return refuse(Malformed("fast authentication not offered"));
      }
      const auto& fast = request.fast_auth;
      if (auto e = check_client(fast.data_types)) return refuse(*e);
      SetDialect(fast.data_types);
      // Set directly, unlike in the data types case, so this combined reply already ends with the
      // marker.
      end_of_request_ =
          accepted_.end_of_request &&
          (ttc::Cap(fast.data_types.compile_caps, ttc::kCapTtc4) & ttc::kCapTtc4EndOfRequest);
      WriteProtocol(w);
      WriteDataTypes(fast.data_types, w);
      phase_ = Phase::kLogin;
      ttc::AuthParameters params;
      // By now the protocol and data types answers are in `w` and the phase is kLogin. An error is
      // appended to them, and the client can go on with an ordinary phase one.
      if (auto e = login_->PhaseOne(*db_, fast.auth, &params)) return refuse(*e);
      ttc::Encode(params, w);
      WriteStatus(conn_, w);
      return true;
    }
    case ttc::kMsgFunction:
      break;
    default:
      return refuse(Malformed("message type " + std::to_string(request.type)));
  }
  if (phase_ != Phase::kLogin) return refuse(Malformed("call before the set-up"));
  ttc::AuthParameters params;
  std::optional<OraError> warning;
  switch (request.header.function) {
    case ttc::kFuncAuthPhaseOne:
      if (auto e = login_->PhaseOne(*db_, request.auth, &params)) return refuse(*e);
      break;
    case ttc::kFuncAuthPhaseTwo: {
      // Comes before PhaseTwo, so an error here is reported without the password being looked at.
      if (auto e = conn_.Call(0)) return refuse(*e);
      if (auto e = login_->PhaseTwo(conn_, request.auth, &params, &warning)) return refuse(*e);
      phase_ = Phase::kLoggedIn;
      break;
    }
    default:
      // ORA-01012 means not logged on: other calls are refused until phase two succeeds.
      return refuse(Ora(1012));
  }
  ttc::Encode(params, w);
  if (warning) {
    ttc::Encode(ttc::Warning{static_cast<uint16_t>(warning->code), warning->Text() + "\n"}, w);
  }
  WriteStatus(conn_, w);
  return true;
}

// Dispatches a call of a logged-in session. An error is still written when it has killed the
// connection, but the false result then ends the session after the reply is sent.
bool Session::HandleCall(Request& request, oranet::Writer& w) {
  auto fail = [&](const OraError& e) {
    WriteErrorInfo(conn_, e, 0, 0, 0, dialect_, w);
    return !conn_.dead();
  };
  if (request.type != ttc::kMsgFunction) {
    return fail(Malformed("message type " + std::to_string(request.type) + " after login"));
  }
  switch (request.header.function) {
    case ttc::kFuncExecute:
      return calls_.Execute(request.execute, dialect_, w);
    case ttc::kFuncReexecute:
    case ttc::kFuncReexecuteAndFetch:
      return calls_.Reexecute(request.reexecute, dialect_, w);
    case ttc::kFuncFetch:
      return calls_.Fetch(request.fetch, dialect_, w);
    case ttc::kFuncCommit:
    case ttc::kFuncRollback: {
      // Both checks come before the transaction is touched, so a failing call neither commits nor
      // rolls back.
      if (auto e = conn_.CheckUsable(true)) return fail(*e);
      if (auto e = conn_.Call(0)) return fail(*e);
      if (request.header.function == ttc::kFuncCommit) {
        conn_.Commit();
      } else {
        conn_.Rollback();
      }
      WriteStatus(conn_, w);
      return true;
    }
    case ttc::kFuncPing: {
      if (db_->PingFails()) {
        conn_.Lose();
        // Nothing has been written to `w`, so Handle sends nothing and ends the session.
        return false;  // the server is gone: no answer at all
      }
      if (auto e = conn_.CheckUsable(true)) return fail(*e);
      if (auto e = conn_.Call(0)) return fail(*e);
      WriteStatus(conn_, w);
      return true;
    }
    case ttc::kFuncLogoff:
      conn_.End(true);
      // The socket stays open, but later requests go to HandleSetUp again, which accepts only
      // login calls in this phase.
      phase_ = Phase::kLogin;
      WriteStatus(conn_, w);
      return true;
    default:
      return fail(
          Malformed("function code " + std::to_string(request.header.function) + " after login"));
  }
}

// Splits a reply into data packets that fit the SDU and writes them in one go.
bool Session::Send(std::string payload) {
  if (payload.empty()) return true;
  // Appended before the split, so the marker counts towards the packet size and is the last byte
  // of the last packet.
  if (end_of_request_) oranet::Writer(&payload).U8(ttc::kMsgEndOfRequest);
  // The 2 is the data flags field after the header. With an SDU of 8192 and an eight-byte header
  // there is room for 8182 bytes, so a payload of 10000 goes out as 8182 and 1818.
  const size_t room = accepted_.sdu - oranet::kPacketHeaderSize - 2;
  std::string wire;
  for (size_t at = 0; at < payload.size(); at += room) {
    const bool last = at + room >= payload.size();
    // Only the last packet carries the flag; on an earlier one it would end the reply too soon for
    // the client.
    const uint16_t flags = last && end_of_request_ ? oranet::kDataEndOfRequest : 0;
    wire +=
        oranet::EncodeData(flags, std::string_view(payload).substr(at, room), channel_.large_sdu());
  }
  return channel_.Write(wire).ok();
}

// Sends a break, waits for the client's reset and answers with a reset, after which both sides
// agree that nothing older is in flight. Returns false when the client is gone or silent, and the
// caller then ends the session.
bool Session::BreakReset() {
  const bool large = channel_.large_sdu();
  if (!channel_.Write(oranet::EncodeMarker({oranet::kMarkerData, oranet::kMarkerBreak}, large))
           .ok()) {
    return false;
  }
  while (true) {
    // The timeout covers each wait separately, so every dropped packet starts a new 30 seconds.
    auto packet = inbox_->Next(kResetTimeoutMs);
    if (!packet.ok()) return false;
    if (IsResetMarker(*packet)) break;
    // Further breaks, and data the client sent before it saw ours, are dropped.
  }
  // The exchange answered the break: none may wait for the next call.
  conn_.ClearPendingBreak();
  return channel_.Write(oranet::EncodeMarker({oranet::kMarkerData, oranet::kMarkerReset}, large))
      .ok();
}

}  // namespace oracle_standin::net
