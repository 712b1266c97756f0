/*
 * Writes and reads the client's requests: login, fast login, execute, re-execute, fetch and cursor
 * closing. In a call the function header comes first, and pointer bytes and counts stand ahead of
 * the data they announce, so an encoder and its decoder must keep the same field order. A decoder
 * starts behind the message type byte or, for a plain call, behind the whole header. Errors stay
 * in the Reader, whose later reads give zero, so a run of fields is read first and checked once
 * before its counts are used. The Dialect's field version decides which fields exist.
 */
#include "oranet/ttc_call.h"

namespace oranet::ttc {
namespace {

constexpr uint32_t kMaxPairs = 64;
constexpr uint32_t kMaxBinds = 65535;
constexpr uint32_t kMaxCursorIds = 65535;
constexpr uint32_t kMaxStringSize = 32767;

// A "pointer" byte: whether the field it announces follows. Only 0 and 1 are written.
bool Pointer(Reader& r, const char* what) {
  uint8_t p = r.U8();
  // Fail is called only while the reader is still good, so an earlier failure keeps its own
  // message.
  if (p > 1 && r.ok()) r.Fail(std::string("pointer byte ") + std::to_string(p) + " for " + what);
  return p == 1;
}

// A field a client leaves unset; anything else is a feature this protocol code does not serve.
void Zero(Reader& r, uint32_t v, const char* what) {
  if (v != 0 && r.ok()) r.Fail(std::string("unsupported field ") + what + "=" + std::to_string(v));
}

void ZeroPointer(Reader& r, const char* what) {
  if (Pointer(r, what) && r.ok()) r.Fail(std::string("unsupported field ") + what);
}

bool Supported(uint8_t type) {
  switch (type) {
    case kTypeVarchar:
    case kTypeNumber:
    case kTypeBinaryInteger:
    case kTypeDate:
    case kTypeRaw:
    case kTypeChar:
    case kTypeBinaryFloat:
    case kTypeBinaryDouble:
    case kTypeTimestamp:
    case kTypeTimestampTz:
    case kTypeTimestampLtz:
      return true;
  }
  return false;
}

// The object id length is written even when it is zero, its bytes only when there are some.
// DecodeMetadata reads the same order, so a field added to one belongs at the same place in the
// other.
void EncodeMetadata(const BindMetadata& b, const Dialect& d, Writer& w) {
  w.U8(b.type);
  w.U8(b.flags);
  w.U8(0);  // precision
  w.U8(0);  // scale
  w.UB4(b.max_size);
  w.UB4(b.max_elements);
  w.UB4(b.cont_flags);
  w.UB4(static_cast<uint32_t>(b.oid.size()));
  if (!b.oid.empty()) w.BytesWithLength(b.oid);
  w.UB2(b.version);
  w.UB2(b.charset);
  w.U8(b.csform);
  w.UB4(b.lob_prefetch);
  if (d.field_version >= kFieldVersion12_2) w.UB4(b.oaccolid);
}

// Reads one descriptor whole, then refuses what is well formed but not served. The content checks
// wait until the reads are known to have worked.
bool DecodeMetadata(Reader& r, const Dialect& d, BindMetadata* b) {
  b->type = r.U8();
  b->flags = r.U8();
  Zero(r, r.U8(), "bind precision");
  Zero(r, r.U8(), "bind scale");
  b->max_size = r.UB4();
  b->max_elements = r.UB4();
  b->cont_flags = r.UB4();
  const uint32_t oid_length = r.UB4();
  if (oid_length > 0) r.BytesWithLengthInto(&b->oid);
  b->version = r.UB2();
  b->charset = r.UB2();
  b->csform = r.U8();
  b->lob_prefetch = r.UB4();
  if (d.field_version >= kFieldVersion12_2) b->oaccolid = r.UB4();
  if (!r.ok()) return false;
  if (!Supported(b->type)) {
    r.Fail("unsupported bind type " + std::to_string(b->type));
  } else if (b->flags & ~(kBindUseIndicators | 0x02)) {
    r.Fail("unsupported bind flags " + std::to_string(b->flags));
  } else if (b->max_elements != 0 || b->cont_flags != 0 || !b->oid.empty() ||
             b->lob_prefetch != 0) {
    r.Fail("unsupported bind (array, LOB or object)");
  } else if (b->max_size > kMaxStringSize) {
    r.Fail("bind of " + std::to_string(b->max_size) + " bytes");
  } else if (b->csform > kCsformNchar) {
    r.Fail("bind character set form " + std::to_string(b->csform));
  }
  return r.ok();
}

}  // namespace

void Encode(const FunctionHeader& h, const Dialect& d, Writer& w) {
  w.U8(h.message_type);
  w.U8(h.function);
  w.U8(h.sequence);
  if (d.field_version >= kFieldVersion23_1Ext1) w.UB8(h.token);
}

// The caller has read the message type byte already; it is only copied here. Older dialects carry
// no token, which is then set to 0.
bool DecodeHeader(Reader& r, const Dialect& d, uint8_t message_type, FunctionHeader* h) {
  h->message_type = message_type;
  h->function = r.U8();
  h->sequence = r.U8();
  h->token = d.field_version >= kFieldVersion23_1Ext1 ? r.UB8() : 0;
  return r.ok();
}

// Returns the first pair with that key. The pointer reaches into `pairs` and lasts until that list
// changes; a present but empty value gives a pointer, not null.
const std::string* AuthRequest::Find(const std::string& key) const {
  for (const auto& p : pairs) {
    if (p.key == key) return &p.value;
  }
  return nullptr;
}

void Encode(const AuthRequest& m, uint8_t sequence, const Dialect& d, Writer& w) {
  Encode(FunctionHeader{kMsgFunction, m.function, sequence, 0}, d, w);
  w.U8(m.user.empty() ? 0 : 1);
  w.UB4(static_cast<uint32_t>(m.user.size()));
  w.UB4(m.mode);
  w.U8(1);
  w.UB4(static_cast<uint32_t>(m.pairs.size()));
  w.U8(m.function == kFuncAuthPhaseOne ? 0 : 1);
  w.U8(1);
  if (!m.user.empty()) w.BytesWithLength(m.user);
  for (const auto& p : m.pairs) w.KeyValue(p.key, p.value, p.flags);
}

bool Decode(Reader& r, uint8_t function, AuthRequest* m) {
  m->function = function;
  const bool has_user = Pointer(r, "user");
  const uint32_t user_length = r.UB4();
  m->mode = r.UB4();
  if (!Pointer(r, "key/value pairs") && r.ok()) r.Fail("login without key/value pairs");
  const uint32_t count = r.UB4();
  const bool second = Pointer(r, "login output");
  if (second != (function == kFuncAuthPhaseTwo) && r.ok()) r.Fail("login output pointer");
  if (!Pointer(r, "login output count") && r.ok()) r.Fail("login output count pointer");
  if (!r.ok()) return false;
  // A pointer byte of 1 needs a length above zero and 0 needs a length of zero, so that both agree
  // on whether a name follows.
  if (has_user != (user_length > 0)) {
    r.Fail("user pointer and length disagree");
    return false;
  }
  if (count > kMaxPairs) {
    r.Fail("login with " + std::to_string(count) + " pairs");
    return false;
  }
  m->user.clear();
  // The name's length comes twice, in the fixed fields and with its bytes, and the two must match.
  // A failed read already has its reason, so only a mismatch sets one.
  if (has_user && (!r.BytesWithLengthInto(&m->user) || m->user.size() != user_length)) {
    if (r.ok()) r.Fail("user name length");
    return false;
  }
  m->pairs.clear();
  for (uint32_t i = 0; i < count; ++i) {
    KeyValue kv;
    if (!r.KeyValue(&kv.key, &kv.value, &kv.flags)) return false;
    m->pairs.push_back(std::move(kv));
  }
  return true;
}

// Packs protocol, data types and a login into one message. The field version goes ahead of the
// login because it decides the shape of the login's header.
void Encode(const FastAuthRequest& m, Writer& w) {
  w.U8(kMsgFastAuth);
  w.U8(m.version);
  w.U8(m.flags1);
  w.U8(m.flags2);
  Encode(m.protocol, w);
  w.U16BE(0);  // server character set (unused)
  w.U8(0);
  w.U16BE(0);  // server national character set (unused)
  w.U8(m.field_version);
  Encode(m.data_types, w);
  Encode(m.auth, m.auth_sequence, Dialect{m.field_version}, w);
}

bool Decode(Reader& r, FastAuthRequest* m) {
  m->version = r.U8();
  m->flags1 = r.U8();
  m->flags2 = r.U8();
  if (r.ok() && m->version != 1)
    r.Fail("fast authentication version " + std::to_string(m->version));
  if (r.U8() != kMsgProtocol && r.ok()) r.Fail("fast authentication without protocol message");
  if (!r.ok() || !Decode(r, &m->protocol)) return false;
  Zero(r, r.U16BE(), "server character set");
  Zero(r, r.U8(), "server character set flag");
  Zero(r, r.U16BE(), "server national character set");
  m->field_version = r.U8();
  if (r.U8() != kMsgDataTypes && r.ok()) r.Fail("fast authentication without data types");
  if (!r.ok() || !Decode(r, &m->data_types)) return false;
  const Dialect d{m->field_version};
  if (r.U8() != kMsgFunction && r.ok()) r.Fail("fast authentication without login");
  FunctionHeader h;
  if (!r.ok() || !DecodeHeader(r, d, kMsgFunction, &h)) return false;
  if (h.function != kFuncAuthPhaseOne) {
    r.Fail("fast authentication with function " + std::to_string(h.function));
    return false;
  }
  m->auth_sequence = h.sequence;
  return Decode(r, h.function, &m->auth);
}

// Fixed fields come first, then the data in the order SQL text, al8i4, defines, binds and bind
// rows. Decode refuses other values where constants are written here.
void Encode(const ExecuteRequest& m, uint8_t sequence, const Dialect& d, Writer& w) {
  Encode(FunctionHeader{kMsgFunction, kFuncExecute, sequence, 0}, d, w);
  w.UB4(m.options);
  w.UB4(m.cursor_id);
  w.U8(m.sql ? 1 : 0);
  w.UB4(m.sql ? static_cast<uint32_t>(m.sql->size()) : 0);
  w.U8(1);  // pointer (al8i4)
  w.UB4(kAl8i4Length);
  w.U8(0);   // al8o4
  w.U8(0);   // al8o4l
  w.UB4(0);  // prefetch buffer size
  w.UB4(m.prefetch_rows);
  w.UB4(m.max_long);
  w.U8(m.binds.empty() ? 0 : 1);
  w.UB4(static_cast<uint32_t>(m.binds.size()));
  for (int i = 0; i < 5; ++i) w.U8(0);  // al8pp, al8txn, al8txl, al8kv, al8kvl
  w.U8(m.defines.empty() ? 0 : 1);
  w.UB4(static_cast<uint32_t>(m.defines.size()));
  w.UB4(0);  // registration id
  w.U8(0);   // al8objlist
  w.U8(1);   // al8objlen
  w.U8(0);   // al8blv
  w.UB4(0);
  w.U8(0);  // al8dnam
  w.UB4(0);
  w.UB4(0);  // al8regid_msb
  // The count is written between two pointer bytes that agree with it: 5 gives 1, 5, 1 and 0 gives
  // 0, 0, 0.
  w.U8(m.dml_row_counts ? 1 : 0);
  w.UB4(m.dml_row_counts);
  w.U8(m.dml_row_counts ? 1 : 0);
  // Newer field versions lengthen the fixed part: 12_2 adds five fields and 12_2Ext1 two more.
  if (d.field_version >= kFieldVersion12_2) {
    w.U8(0);  // SQL signature
    w.UB4(0);
    w.U8(0);  // SQL id
    w.UB4(0);
    w.U8(0);
    if (d.field_version >= kFieldVersion12_2Ext1) {
      w.U8(0);  // chunk ids
      w.UB4(0);
    }
  }
  if (m.sql) w.BytesWithLength(*m.sql);
  for (uint32_t v : m.al8i4) w.UB4(v);
  for (const auto& b : m.defines) EncodeMetadata(b, d, w);
  for (const auto& b : m.binds) EncodeMetadata(b, d, w);
  EncodeBindRows(m.binds, m.rows, w);
}

bool Decode(Reader& r, const Dialect& d, ExecuteRequest* m) {
  m->options = r.UB4();
  m->cursor_id = r.UB4();
  const bool has_sql = Pointer(r, "SQL text");
  const uint32_t sql_length = r.UB4();
  if (!Pointer(r, "al8i4") && r.ok()) r.Fail("execute without al8i4");
  const uint32_t al8i4_length = r.UB4();
  // The array is read below for as many words as `m->al8i4` holds, so another announced length
  // would put the reader out of step.
  if (al8i4_length != kAl8i4Length && r.ok()) {
    r.Fail("al8i4 of " + std::to_string(al8i4_length) + " entries");
  }
  ZeroPointer(r, "al8o4");
  ZeroPointer(r, "al8o4l");
  Zero(r, r.UB4(), "prefetch buffer size");
  m->prefetch_rows = r.UB4();
  m->max_long = r.UB4();
  const bool has_binds = Pointer(r, "binds");
  const uint32_t bind_count = r.UB4();
  ZeroPointer(r, "al8pp");
  ZeroPointer(r, "al8txn");
  ZeroPointer(r, "al8txl");
  ZeroPointer(r, "al8kv");
  ZeroPointer(r, "al8kvl");
  const bool has_defines = Pointer(r, "defines");
  const uint32_t define_count = r.UB4();
  Zero(r, r.UB4(), "registration id");
  ZeroPointer(r, "al8objlist");
  if (!Pointer(r, "al8objlen") && r.ok()) r.Fail("execute without al8objlen");
  ZeroPointer(r, "al8blv");
  Zero(r, r.UB4(), "al8blv");
  ZeroPointer(r, "al8dnam");
  Zero(r, r.UB4(), "al8dnaml");
  Zero(r, r.UB4(), "al8regid_msb");
  const bool row_counts = Pointer(r, "al8pidmlrc");
  m->dml_row_counts = r.UB4();
  if (Pointer(r, "al8pidmlrcl") != row_counts && r.ok()) r.Fail("DML row count pointers");
  if (d.field_version >= kFieldVersion12_2) {
    ZeroPointer(r, "SQL signature");
    Zero(r, r.UB4(), "SQL signature length");
    ZeroPointer(r, "SQL id");
    Zero(r, r.UB4(), "SQL id size");
    ZeroPointer(r, "SQL id length");
    if (d.field_version >= kFieldVersion12_2Ext1) {
      ZeroPointer(r, "chunk ids");
      Zero(r, r.UB4(), "chunk id count");
    }
  }
  if (!r.ok()) return false;
  // Four pointers must agree with their counts; a pointer of 1 with a count of 0, or 0 with 3, is
  // refused.
  if (has_sql != (sql_length > 0) || has_binds != (bind_count > 0) ||
      has_defines != (define_count > 0) || row_counts != (m->dml_row_counts > 0)) {
    r.Fail("pointer and count disagree");
    return false;
  }
  // Tested before the counts size the two lists, up to 65535 entries in each.
  if (bind_count > kMaxBinds || define_count > kMaxBinds) {
    r.Fail("execute with " + std::to_string(bind_count + define_count) + " binds and defines");
    return false;
  }
  // Clears SQL left from an earlier use of `m`, since a message without text must end with none.
  m->sql.reset();
  if (has_sql) {
    std::string sql;
    if (!r.BytesWithLengthInto(&sql)) return false;
    if (sql.size() != sql_length) {
      r.Fail("SQL text of " + std::to_string(sql.size()) + " bytes announced as " +
             std::to_string(sql_length));
      return false;
    }
    m->sql = std::move(sql);
  }
  for (auto& v : m->al8i4) v = r.UB4();
  m->defines.assign(define_count, BindMetadata{});
  for (auto& b : m->defines) {
    if (!DecodeMetadata(r, d, &b)) return false;
  }
  m->binds.assign(bind_count, BindMetadata{});
  for (auto& b : m->binds) {
    if (!DecodeMetadata(r, d, &b)) return false;
  }
  // With no defines and no binds, nothing has yet checked the al8i4 reads.
  if (!r.ok()) return false;
  // The row count is not sent but derived: no binds give no rows, a query with binds gives one,
  // and other statements give `executions()` rows.
  const uint32_t rows = m->binds.empty() ? 0 : (m->is_query() ? 1 : m->executions());
  return DecodeBindRows(r, m->binds, rows, &m->rows);
}

// The message holds bind values without their metadata, so the caller supplies the binds, which
// here decide how many values go out in a row.
void Encode(const ReexecuteRequest& m, const std::vector<BindMetadata>& binds, uint8_t sequence,
            const Dialect& d, Writer& w) {
  Encode(FunctionHeader{kMsgFunction, m.function, sequence, 0}, d, w);
  w.UB4(m.cursor_id);
  w.UB4(m.iterations);
  w.UB4(m.flags1);
  w.UB4(m.flags2);
  EncodeBindRows(binds, m.rows, w);
}

// Stops before the bind rows, because how many values a row has follows from the binds, which this
// message does not carry. ReexecuteRowCount and DecodeBindRows serve for the rest.
bool DecodeHead(Reader& r, uint8_t function, ReexecuteRequest* m) {
  m->function = function;
  m->cursor_id = r.UB4();
  m->iterations = r.UB4();
  m->flags1 = r.UB4();
  m->flags2 = r.UB4();
  if (!r.ok()) return false;
  // flags1 must match exactly: kExecExecute when the call also fetches, 0 otherwise. In flags2
  // kReexecCommit may be set and no other bit.
  const uint32_t flags1 = function == kFuncReexecuteAndFetch ? kExecExecute : 0;
  if (m->flags1 != flags1) {
    r.Fail("re-execute flags " + std::to_string(m->flags1));
  } else if (m->flags2 & ~kReexecCommit) {
    r.Fail("re-execute flags " + std::to_string(m->flags2));
  } else if (m->cursor_id == 0) {
    r.Fail("re-execute of cursor 0");
  }
  return r.ok();
}

// With 3 binds and 500 iterations the plain re-execute has 500 rows and the fetching one has 1;
// without binds neither has any, whatever the iterations say.
uint32_t ReexecuteRowCount(const ReexecuteRequest& m, size_t bind_count) {
  if (bind_count == 0) return 0;
  return m.function == kFuncReexecuteAndFetch ? 1 : m.iterations;
}

void EncodeBindRows(const std::vector<BindMetadata>& binds, const std::vector<BindRow>& rows,
                    Writer& w) {
  for (const auto& row : rows) {
    w.U8(kMsgRowData);
    for (size_t i = 0; i < binds.size(); ++i) {
      // A row shorter than the binds is filled up with nulls and extra values are dropped, so a
      // row carries exactly one value per bind.
      if (i < row.size() && row[i]) {
        w.BytesWithLength(*row[i]);
      } else {
        w.Null();
      }
    }
  }
}

bool DecodeBindRows(Reader& r, const std::vector<BindMetadata>& binds, uint32_t count,
                    std::vector<BindRow>* rows) {
  rows->clear();
  // The count is bounded here because DecodeHead accepts any number of iterations.
  if (count > 65535) {
    r.Fail(std::to_string(count) + " bind rows");
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (r.U8() != kMsgRowData && r.ok()) r.Fail("bind row without its row-data byte");
    BindRow row;
    // A null bind becomes an empty optional in the row and is no failure. A row cut short is
    // dropped whole, while the rows before it stay in `rows`.
    for (size_t j = 0; j < binds.size() && r.ok(); ++j) row.push_back(r.BytesWithLength());
    if (!r.ok()) return false;
    rows->push_back(std::move(row));
  }
  return true;
}

void Encode(const FetchRequest& m, uint8_t sequence, const Dialect& d, Writer& w) {
  Encode(FunctionHeader{kMsgFunction, kFuncFetch, sequence, 0}, d, w);
  w.UB4(m.cursor_id);
  w.UB4(m.rows);
}

bool Decode(Reader& r, FetchRequest* m) {
  m->cursor_id = r.UB4();
  m->rows = r.UB4();
  // Cursor 0 is refused here, as for a re-execute, although an execute may carry it.
  if (r.ok() && m->cursor_id == 0) r.Fail("fetch from cursor 0");
  return r.ok();
}

void Encode(const CloseCursors& m, uint8_t sequence, const Dialect& d, Writer& w) {
  // Written with the piggyback message type, unlike the fetch above and the simple calls below.
  Encode(FunctionHeader{kMsgPiggyback, kFuncCloseCursors, sequence, 0}, d, w);
  w.U8(1);
  w.UB4(static_cast<uint32_t>(m.cursor_ids.size()));
  for (uint32_t id : m.cursor_ids) w.UB4(id);
}

bool Decode(Reader& r, CloseCursors* m) {
  if (!Pointer(r, "cursor ids") && r.ok()) r.Fail("cursor closing without cursors");
  const uint32_t count = r.UB4();
  if (r.ok() && count > kMaxCursorIds) r.Fail(std::to_string(count) + " cursors to close");
  m->cursor_ids.clear();
  // The `r.ok()` test stops the loop both for a count over the limit and at the first id that is
  // missing.
  for (uint32_t i = 0; i < count && r.ok(); ++i) m->cursor_ids.push_back(r.UB4());
  return r.ok();
}

void EncodeSimpleCall(uint8_t function, uint8_t sequence, const Dialect& d, Writer& w) {
  Encode(FunctionHeader{kMsgFunction, function, sequence, 0}, d, w);
}

}  // namespace oranet::ttc
