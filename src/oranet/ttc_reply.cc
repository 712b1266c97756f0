/*
 * Turns server replies into bytes and back, mostly in Encode and Decode pairs over a Writer and a
 * Reader. Nothing in the bytes names a field, so both sides of a pair must visit the fields in the
 * same order and under the same field version tests. Decoders read on without checking after most
 * fields, because a failed Reader returns zeros, and report r.ok() at the end. When they return
 * false, the output may be partly filled and its values mean nothing.
 */
#include "oranet/ttc_reply.h"

namespace oranet::ttc {
namespace {

// Limits on the counts a peer announces: a larger count is refused before its loop reads an entry.
constexpr uint32_t kMaxColumns = 1000;
constexpr uint16_t kMaxPairs = 256;

// A text that a length (UB4) announces; absent when the length is 0.
void WriteText(const std::string& s, Writer& w) {
  // The length goes out twice, here and in the byte string's own prefix: "ID" becomes 01 02 (UB4
  // of 2), then 02 49 44.
  w.UB4(static_cast<uint32_t>(s.size()));
  if (!s.empty()) w.BytesWithLength(s);
}

// Tests the announced length for zero and no more; the byte string's own prefix decides how much
// is read. An absent text leaves `s` empty.
bool ReadText(Reader& r, std::string* s) {
  s->clear();
  const uint32_t length = r.UB4();
  if (length > 0) r.BytesWithLengthInto(s);
  return r.ok();
}

// A chunked value that may stand where a reader skips it ("UB4 length, then bytes").
bool SkipOptional(Reader& r) {
  // A zero length means no byte string follows, so reading one here would swallow the next field.
  // After a failed read UB4 is 0 too, and r.ok() then reports the failure.
  if (r.UB4() == 0) return r.ok();
  std::string ignored;
  return r.BytesWithLengthInto(&ignored);
}

}  // namespace

// Returns the first pair with this key, or null when there is none. The pointer goes into `pairs`
// and is valid until that vector changes.
const KeyValue* AuthParameters::Find(const std::string& key) const {
  for (const auto& p : pairs) {
    if (p.key == key) return &p;
  }
  return nullptr;
}

void Encode(const AuthParameters& m, Writer& w) {
  w.U8(kMsgParameter);
  w.UB2(static_cast<uint16_t>(m.pairs.size()));
  for (const auto& p : m.pairs) w.KeyValue(p.key, p.value, p.flags);
}

bool Decode(Reader& r, AuthParameters* m) {
  const uint16_t count = r.UB2();
  // Failing here also stops the loop below, whose condition tests r.ok(), so `pairs` stays empty
  // when the count is too high.
  if (r.ok() && count > kMaxPairs) r.Fail(std::to_string(count) + " login parameters");
  m->pairs.clear();
  for (uint16_t i = 0; i < count && r.ok(); ++i) {
    KeyValue kv;
    if (!r.KeyValue(&kv.key, &kv.value, &kv.flags)) return false;
    m->pairs.push_back(std::move(kv));
  }
  return r.ok();
}

void Encode(const Status& m, Writer& w) {
  w.U8(kMsgStatus);
  w.UB4(m.call_status);
  w.UB2(m.sequence);
}

bool Decode(Reader& r, Status* m) {
  m->call_status = r.UB4();
  m->sequence = r.UB2();
  return r.ok();
}

void Encode(const Warning& m, Writer& w) {
  w.U8(kMsgWarning);
  w.UB2(m.number);
  w.UB2(static_cast<uint16_t>(m.message.size()));
  w.UB2(0);  // flags
  // The length field above is written even for warning number 0, but the text follows just for a
  // non-zero number with a non-empty message. Decode applies the same two tests.
  if (m.number != 0 && !m.message.empty()) w.BytesWithLength(m.message);
}

bool Decode(Reader& r, Warning* m) {
  m->number = r.UB2();
  const uint16_t length = r.UB2();
  r.UB2();
  m->message.clear();
  if (m->number != 0 && length > 0) r.BytesWithLengthInto(&m->message);
  return r.ok();
}

void Encode(const ErrorInfo& m, const Dialect& d, Writer& w) {
  w.U8(kMsgError);
  w.UB4(m.call_status);
  w.UB2(m.sequence);
  w.UB4(m.current_row);
  // This field has 16 bits, so a number such as 70000 goes out as 0 here and in full in the UB4
  // near the end, which is the one Decode keeps.
  w.UB2(static_cast<uint16_t>(m.number > 0xffff ? 0 : m.number));
  w.UB2(0);  // array element error
  w.UB2(0);
  w.UB2(m.cursor_id);
  w.SB4(m.position);
  w.U8(m.sql_type);
  w.U8(m.fatal);
  w.U8(m.flags);
  w.U8(0);  // user cursor options
  w.U8(0);  // UPI parameter
  w.U8(m.warning_flags);
  w.UB4(m.rowid.rba);
  w.UB2(m.rowid.partition);
  w.U8(0);
  w.UB4(m.rowid.block);
  w.UB2(m.rowid.slot);
  w.UB4(m.os_error);
  w.U8(m.statement_error);
  w.U8(m.call_number);
  w.UB2(0);  // padding
  w.UB4(m.success_iterations);
  // Zero counts from here to the batch error messages tell the reader that no rowid bytes or
  // arrays follow them.
  w.UB4(0);  // logical rowid
  w.UB2(0);  // batch error codes
  w.UB4(0);  // batch error offsets
  w.UB2(0);  // batch error messages
  w.UB4(m.number);
  w.UB8(m.row_count);
  if (d.field_version >= kFieldVersion20_1) {
    w.UB4(m.sql_type_ext);
    w.UB4(m.server_checksum);
  }
  // A failed call writes the message even when it is empty, as one zero byte, because Decode reads
  // a byte string whenever the number is not 0.
  if (m.number != 0) w.BytesWithLength(m.message);
}

bool Decode(Reader& r, const Dialect& d, ErrorInfo* m) {
  m->call_status = r.UB4();
  m->sequence = r.UB2();
  m->current_row = r.UB4();
  r.UB2();  // error number (16 bits)
  r.UB2();
  r.UB2();
  m->cursor_id = r.UB2();
  // Encode writes this with SB4, yet the bytes agree: the encoding depends on the magnitude alone,
  // and an int16_t needs at most two bytes.
  m->position = r.SB2();
  m->sql_type = r.U8();
  m->fatal = r.U8();
  m->flags = r.U8();
  r.U8();
  r.U8();
  m->warning_flags = r.U8();
  m->rowid.rba = r.UB4();
  m->rowid.partition = r.UB2();
  r.U8();
  m->rowid.block = r.UB4();
  m->rowid.slot = r.UB2();
  m->os_error = r.UB4();
  m->statement_error = r.U8();
  m->call_number = r.U8();
  r.UB2();
  m->success_iterations = r.UB4();
  // Stands for the logical rowid, which Encode writes as a bare zero length.
  SkipOptional(r);
  // Batch errors: codes, offsets and messages, each an optionally chunked array.
  const uint16_t codes = r.UB2();
  if (codes > 0) {
    // A first byte of 254 marks the chunked form, where a UB4 precedes each element and one more
    // byte closes the array. The values are dropped, but they must be read in full to reach the
    // error number behind them.
    const bool chunked = r.U8() == 254;
    for (uint16_t i = 0; i < codes && r.ok(); ++i) {
      if (chunked) r.UB4();
      r.UB2();
    }
    if (chunked) r.U8();
  }
  const uint32_t offsets = r.UB4();
  // The count is a UB4 here, unlike the 16-bit counts of codes and messages, so it gets the same
  // ceiling by hand.
  if (offsets > 65535 && r.ok()) r.Fail("too many batch error offsets");
  if (offsets > 0 && r.ok()) {
    const bool chunked = r.U8() == 254;
    for (uint32_t i = 0; i < offsets && r.ok(); ++i) {
      if (chunked) r.UB4();
      r.UB4();
    }
    if (chunked) r.U8();
  }
  const uint16_t messages = r.UB2();
  if (messages > 0) {
    // The leading byte is dropped without a chunked test. Each message is then a UB2, a byte
    // string and two trailing bytes.
    r.U8();
    for (uint16_t i = 0; i < messages && r.ok(); ++i) {
      r.UB2();
      std::string ignored;
      r.BytesWithLengthInto(&ignored);
      r.Raw(2);
    }
  }
  // The full error number, which decides below whether a message follows.
  m->number = r.UB4();
  m->row_count = r.UB8();
  if (d.field_version >= kFieldVersion20_1) {
    m->sql_type_ext = r.UB4();
    m->server_checksum = r.UB4();
  }
  m->message.clear();
  if (m->number != 0) r.BytesWithLengthInto(&m->message);
  return r.ok();
}

void Encode(const DescribeInfo& m, const Dialect& d, Writer& w) {
  w.U8(kMsgDescribeInfo);
  // Decode reads this byte as a byte string of length 0.
  w.U8(0);  // no leading bytes
  w.UB4(m.max_row_size);
  w.UB4(static_cast<uint32_t>(m.columns.size()));
  // This byte exists just when there are columns; Decode skips it under the same condition.
  if (!m.columns.empty()) w.U8(0);
  for (const auto& c : m.columns) {
    w.U8(c.type);
    w.U8(c.flags);
    w.U8(static_cast<uint8_t>(c.precision));
    w.U8(static_cast<uint8_t>(c.scale));
    w.UB4(c.max_size);
    w.UB4(c.max_elements);
    w.UB8(c.cont_flags);
    WriteText(c.oid, w);
    w.UB2(c.version);
    w.UB2(c.charset);
    w.U8(c.csform);
    w.UB4(c.size);
    if (d.field_version >= kFieldVersion12_2) w.UB4(c.oaccolid);
    w.U8(c.nullable ? 1 : 0);
    // A one-byte copy of the name length, capped at 255. Decode ignores it and takes the name from
    // the text that follows.
    w.U8(static_cast<uint8_t>(c.name.size() > 255 ? 255 : c.name.size()));
    WriteText(c.name, w);
    WriteText(c.schema, w);
    WriteText(c.type_name, w);
    w.UB2(c.position);
    w.UB4(c.uds_flags);
    if (d.field_version >= kFieldVersion23_1) {
      WriteText(c.domain_schema, w);
      WriteText(c.domain_name, w);
    }
    if (d.field_version >= kFieldVersion23_1Ext3) w.UB4(0);  // no annotations
    if (d.field_version >= kFieldVersion23_4) {
      w.UB4(c.vector_dimensions);
      w.U8(c.vector_format);
      w.U8(c.vector_flags);
    }
  }
  // Six zeros that Decode consumes as an optional value, four integers and another optional value.
  // A zero length is what keeps the two optional values down to one byte.
  w.UB4(0);  // current date
  w.UB4(0);  // dcbflag
  w.UB4(0);  // dcbmdbz
  w.UB4(0);  // dcbmnpr
  w.UB4(0);  // dcbmxpr
  w.UB4(0);
}

bool Decode(Reader& r, const Dialect& d, DescribeInfo* m) {
  std::string ignored;
  r.BytesWithLengthInto(&ignored);
  m->max_row_size = r.UB4();
  const uint32_t count = r.UB4();
  // Refused before the loop, so a bad count builds no columns.
  if (r.ok() && count > kMaxColumns) r.Fail(std::to_string(count) + " columns");
  if (count > 0) r.U8();
  m->columns.clear();
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    ColumnInfo c;
    c.type = r.U8();
    c.flags = r.U8();
    // The byte is reinterpreted as signed: a scale of -127 travels as 0x81 (129) and comes back as
    // -127.
    c.precision = static_cast<int8_t>(r.U8());
    c.scale = static_cast<int8_t>(r.U8());
    c.max_size = r.UB4();
    c.max_elements = r.UB4();
    c.cont_flags = r.UB8();
    ReadText(r, &c.oid);
    c.version = r.UB2();
    c.charset = r.UB2();
    c.csform = r.U8();
    c.size = r.UB4();
    if (d.field_version >= kFieldVersion12_2) c.oaccolid = r.UB4();
    c.nullable = r.U8() != 0;
    r.U8();
    ReadText(r, &c.name);
    ReadText(r, &c.schema);
    ReadText(r, &c.type_name);
    c.position = r.UB2();
    c.uds_flags = r.UB4();
    if (d.field_version >= kFieldVersion23_1) {
      ReadText(r, &c.domain_schema);
      ReadText(r, &c.domain_name);
    }
    // The version test must come first: older layouts lack this UB4, and evaluating it would
    // consume the next field. Encode writes 0 here, which skips the block.
    if (d.field_version >= kFieldVersion23_1Ext3 && r.UB4() > 0) {
      r.U8();
      const uint32_t annotations = r.UB4();
      r.U8();
      // No r.ok() test is needed, since the first failure wins and a failed read gives a count of
      // 0.
      if (annotations > 1024) r.Fail("too many annotations");
      for (uint32_t a = 0; a < annotations && r.ok(); ++a) {
        r.UB4();
        r.BytesWithLengthInto(&ignored);
        // The annotation's second text is optional and follows just when its length is above 0;
        // the first is read unconditionally.
        if (r.UB4() > 0) r.BytesWithLengthInto(&ignored);
        r.UB4();
      }
      r.UB4();
    }
    if (d.field_version >= kFieldVersion23_4) {
      c.vector_dimensions = r.UB4();
      c.vector_format = r.U8();
      c.vector_flags = r.U8();
    }
    m->columns.push_back(std::move(c));
  }
  SkipOptional(r);
  r.UB4();
  r.UB4();
  r.UB4();
  r.UB4();
  SkipOptional(r);
  return r.ok();
}

void Encode(const RowHeader& m, Writer& w) {
  w.U8(kMsgRowHeader);
  w.U8(m.flags);
  w.UB2(m.requests);
  w.UB4(m.iteration);
  w.UB4(m.iterations);
  w.UB2(m.buffer_length);
  // Both byte strings use the optional form: a zero length stands alone, any other is followed by
  // the string with its own prefix.
  w.UB4(static_cast<uint32_t>(m.bit_vector.size()));
  if (!m.bit_vector.empty()) w.BytesWithLength(m.bit_vector);
  w.UB4(static_cast<uint32_t>(m.rxhrid.size()));
  if (!m.rxhrid.empty()) w.BytesWithLength(m.rxhrid);
}

bool Decode(Reader& r, RowHeader* m) {
  m->flags = r.U8();
  m->requests = r.UB2();
  m->iteration = r.UB4();
  m->iterations = r.UB4();
  m->buffer_length = r.UB2();
  m->bit_vector.clear();
  if (r.UB4() > 0) r.BytesWithLengthInto(&m->bit_vector);
  m->rxhrid.clear();
  if (r.UB4() > 0) r.BytesWithLengthInto(&m->rxhrid);
  return r.ok();
}

// An empty string and a NULL both become one zero byte, so DecodeRow returns nothing for either.
void EncodeRow(const RowData& row, Writer& w) {
  w.U8(kMsgRowData);
  for (const auto& v : row) {
    if (v) {
      w.BytesWithLength(*v);
    } else {
      w.Null();
    }
  }
}

// The message carries no column count, so `columns` must match the describe of the query; a wrong
// count leaves the reader in the middle of a row or past its end.
bool DecodeRow(Reader& r, size_t columns, RowData* row) {
  row->clear();
  for (size_t i = 0; i < columns && r.ok(); ++i) row->push_back(r.BytesWithLength());
  return r.ok();
}

// The marker is the type byte alone, with no body to decode.
void EncodeEndOfRequest(Writer& w) { w.U8(kMsgEndOfRequest); }

}  // namespace oranet::ttc
