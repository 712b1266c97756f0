// The calls a client makes in the two-task protocol: the header every function and piggyback
// message starts with, login (both phases, and the fast form that also carries the set-up),
// execute and re-execute with their bind metadata and bind rows, fetch, the cursor-closing
// piggyback, and the calls without arguments (commit, rollback, ping, logoff). Encode writes a
// whole message; Decode reads what follows the header (DecodeHeader reads the header after
// the type byte) and rejects any field a client may not send, so that a peer speaking
// something else is caught. Plain values; pure functions.
#ifndef ORANET_TTC_CALL_H_
#define ORANET_TTC_CALL_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "oranet/ttc_setup.h"

namespace oranet::ttc {

struct FunctionHeader {
  uint8_t message_type = kMsgFunction;  // kMsgFunction or kMsgPiggyback
  uint8_t function = 0;
  uint8_t sequence = 0;
  uint64_t token = 0;  // field version 23.1 ext 1 and later
};

void Encode(const FunctionHeader& h, const Dialect& d, Writer& w);
// Reads the function code, sequence number and token (the type byte is already read).
bool DecodeHeader(Reader& r, const Dialect& d, uint8_t message_type, FunctionHeader* h);

struct KeyValue {
  std::string key;
  std::string value;
  uint32_t flags = 0;
};

// Login: phase one (kFuncAuthPhaseOne) names the user and the client's process; phase two
// (kFuncAuthPhaseTwo) carries the session key, the encrypted password and session settings.
struct AuthRequest {
  uint8_t function = kFuncAuthPhaseOne;
  std::string user;
  uint32_t mode = kAuthModeLogon | kAuthModeWithPassword;
  std::vector<KeyValue> pairs;

  // The value of `key`, or null.
  const std::string* Find(const std::string& key) const;
};

void Encode(const AuthRequest& m, uint8_t sequence, const Dialect& d, Writer& w);
bool Decode(Reader& r, uint8_t function, AuthRequest* m);

// Protocol, data types and login phase one in one message, for servers that announce fast
// authentication in their accept. The set-up parts use the 19.1 ext 1 field version.
struct FastAuthRequest {
  uint8_t version = 1;
  uint8_t flags1 = 1;  // the server converts characters
  uint8_t flags2 = 0;
  ProtocolRequest protocol;
  uint8_t field_version = kFieldVersion19_1Ext1;
  DataTypesRequest data_types;
  uint8_t auth_sequence = 0;
  AuthRequest auth;
};

void Encode(const FastAuthRequest& m, Writer& w);
bool Decode(Reader& r, FastAuthRequest* m);

// What a bind (or define) position holds, as an execute message describes it.
struct BindMetadata {
  uint8_t type = kTypeVarchar;
  uint8_t flags = kBindUseIndicators;
  uint32_t max_size = 0;
  uint32_t max_elements = 0;  // arrays only
  uint32_t cont_flags = 0;
  std::string oid;
  uint16_t version = 0;
  uint16_t charset = 0;
  uint8_t csform = 0;
  uint32_t lob_prefetch = 0;
  uint32_t oaccolid = 0;  // field version 12.2 and later
};

// One row of bind values, in bind order; nothing for a NULL.
using BindRow = std::vector<std::optional<std::string>>;

// The full execute call (kFuncExecute): parse, bind, execute and fetch as its options say.
struct ExecuteRequest {
  uint32_t options = 0;
  uint32_t cursor_id = 0;
  std::optional<std::string> sql;  // sent when the cursor is new (or the statement is DDL)
  uint32_t prefetch_rows = 0;      // rows to fetch with the execute
  uint32_t max_long = kMaxLongLength;
  uint32_t dml_row_counts = 0;  // rows whose counts to return (array DML); 0: none
  std::array<uint32_t, kAl8i4Length> al8i4{};
  std::vector<BindMetadata> binds;
  std::vector<BindMetadata> defines;
  std::vector<BindRow> rows;

  // al8i4 entries with a meaning of their own.
  uint32_t executions() const { return al8i4[1]; }
  bool is_query() const { return al8i4[7] != 0; }
};

void Encode(const ExecuteRequest& m, uint8_t sequence, const Dialect& d, Writer& w);
bool Decode(Reader& r, const Dialect& d, ExecuteRequest* m);

// Re-executing an open cursor (kFuncReexecute, or kFuncReexecuteAndFetch for a query) with
// new bind rows in the metadata the cursor was executed with.
struct ReexecuteRequest {
  uint8_t function = kFuncReexecute;
  uint32_t cursor_id = 0;
  uint32_t iterations = 0;  // executions, or rows to fetch for kFuncReexecuteAndFetch
  uint32_t flags1 = 0;
  uint32_t flags2 = 0;
  std::vector<BindRow> rows;
};

// The head and the bind rows, in `binds`, the metadata the cursor was executed with.
void Encode(const ReexecuteRequest& m, const std::vector<BindMetadata>& binds, uint8_t sequence,
            const Dialect& d, Writer& w);
// Reads the cursor id, iterations and flags; the bind rows follow (see DecodeBindRows).
bool DecodeHead(Reader& r, uint8_t function, ReexecuteRequest* m);
// How many bind rows follow a re-execute of a cursor with `bind_count` binds.
uint32_t ReexecuteRowCount(const ReexecuteRequest& m, size_t bind_count);

// Bind rows, each a kMsgRowData byte and the values in `binds` order.
void EncodeBindRows(const std::vector<BindMetadata>& binds, const std::vector<BindRow>& rows,
                    Writer& w);
bool DecodeBindRows(Reader& r, const std::vector<BindMetadata>& binds, uint32_t count,
                    std::vector<BindRow>* rows);

struct FetchRequest {
  uint32_t cursor_id = 0;
  uint32_t rows = 0;
};

void Encode(const FetchRequest& m, uint8_t sequence, const Dialect& d, Writer& w);
bool Decode(Reader& r, FetchRequest* m);

// The piggyback that closes cursors ahead of the next call.
struct CloseCursors {
  std::vector<uint32_t> cursor_ids;
};

void Encode(const CloseCursors& m, uint8_t sequence, const Dialect& d, Writer& w);
bool Decode(Reader& r, CloseCursors* m);

// A call without arguments: commit, rollback, ping, logoff.
void EncodeSimpleCall(uint8_t function, uint8_t sequence, const Dialect& d, Writer& w);

}  // namespace oranet::ttc

#endif  // ORANET_TTC_CALL_H_
