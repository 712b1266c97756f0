/*
 * Encodes two-task protocol messages into a string, reads them back and checks that the fields
 * survive and that a bad or cut message is refused in the right way. A Writer fills the string; a
 * Reader over it takes the type byte, then the header for function and piggyback messages, then
 * the body. That order matters, because each decoder expects the earlier parts to be consumed
 * already. Where several messages share one string, a decoder must also stop exactly where the
 * next message begins.
 */
#include <string>

#include <gtest/gtest.h>

#include "oranet/auth_crypto.h"
#include "oranet/ttc_call.h"
#include "oranet/ttc_reply.h"
#include "oranet/ttc_setup.h"

namespace oranet::ttc {
namespace {

// The layout changes between these: 12.1 has neither a bind's oaccolid nor the header's token,
// 12.2 to 21.1 have the first, and 23.4 has both. A field that only one side handles at some
// version shifts everything after it.
constexpr uint8_t kVersions[] = {kFieldVersion12_1, kFieldVersion12_2, kFieldVersion19_1,
                                 kFieldVersion21_1, kFieldVersion23_4};

// The reader positioned after the type byte, which must be `type`.
Reader After(const std::string& bytes, uint8_t type) {
  // The reader looks into `bytes` without copying, so the caller's string must outlive the reader
  // and stay unchanged while it is in use.
  Reader r(bytes);
  // ASSERT_EQ needs a function returning void, so a wrong type byte is reported here but does not
  // stop the test.
  EXPECT_EQ(r.U8(), type);
  return r;
}

TEST(TtcMessagesTest, SetUpMessagesRoundTrip) {
  std::string out;
  Writer w(&out);
  Encode(ProtocolRequest{{6, 5}, "node-oracledb"}, w);
  Reader r = After(out, kMsgProtocol);
  ProtocolRequest p;
  ASSERT_TRUE(Decode(r, &p));
  EXPECT_EQ(p.versions, (std::vector<uint8_t>{6, 5}));
  EXPECT_EQ(p.driver_name, "node-oracledb");

  // The writer still points at `out`, so emptying it puts the next message at byte 0, where After
  // looks for the type. The old reader must not be used again until it is reassigned below.
  out.clear();
  ProtocolResponse pr;
  pr.banner = "x86_64/Linux 2.4.xx";
  pr.fdo = MakeFdo(kCharsetUtf16);
  pr.compile_caps = ServerCompileCaps(kFieldVersion23_4, true);
  pr.runtime_caps = ServerRuntimeCaps();
  Encode(pr, w);
  r = After(out, kMsgProtocol);
  ProtocolResponse prb;
  ASSERT_TRUE(Decode(r, &prb)) << r.error();
  EXPECT_EQ(prb.banner, pr.banner);
  EXPECT_EQ(NcharsetOfFdo(prb.fdo), kCharsetUtf16);
  EXPECT_EQ(Cap(prb.compile_caps, kCapFieldVersion), kFieldVersion23_4);
  // The `true` passed to ServerCompileCaps has to arrive as this bit. Masking leaves the other
  // bits of the byte out of the check.
  EXPECT_TRUE(Cap(prb.compile_caps, kCapTtc4) & kCapTtc4EndOfRequest);

  out.clear();
  DataTypesRequest dt;
  dt.compile_caps = std::string(kCompileCapsSize, '\x01');
  dt.runtime_caps = ServerRuntimeCaps();
  dt.types = {{kTypeVarchar, kTypeVarchar, 1}, {kTypeNumber, kTypeNumber, 10}};
  Encode(dt, w);
  r = After(out, kMsgDataTypes);
  DataTypesRequest dtb;
  ASSERT_TRUE(Decode(r, &dtb)) << r.error();
  ASSERT_EQ(dtb.types.size(), 2u);
  EXPECT_EQ(dtb.types[1].representation, 10);
  // Field checks alone would pass if the decoder left trailing bytes unread; this catches it.
  EXPECT_TRUE(r.AtEnd());
}

TEST(TtcMessagesTest, LoginAndFastAuthRoundTrip) {
  for (uint8_t v : kVersions) {
    const Dialect d{v};
    AuthRequest a;
    a.function = kFuncAuthPhaseTwo;
    a.user = "SCOTT";
    // Added to the default logon and password bits this gives 0x121, so the comparison below
    // covers a mode with a bit beyond the defaults.
    a.mode |= kAuthModeSysdba;
    a.pairs = {{"AUTH_SESSKEY", "AB12", 1}, {"AUTH_PASSWORD", "CD34", 0}};
    std::string out;
    Writer w(&out);
    Encode(a, 7, d, w);
    Reader r = After(out, kMsgFunction);
    FunctionHeader h;
    ASSERT_TRUE(DecodeHeader(r, d, kMsgFunction, &h));
    EXPECT_EQ(h.function, kFuncAuthPhaseTwo);
    EXPECT_EQ(h.sequence, 7);
    AuthRequest back;
    // The function code comes from the header just read, so the header must be decoded before the
    // body.
    ASSERT_TRUE(Decode(r, h.function, &back)) << r.error();
    EXPECT_EQ(back.user, "SCOTT");
    EXPECT_EQ(back.mode, a.mode);
    ASSERT_NE(back.Find("AUTH_PASSWORD"), nullptr);
    EXPECT_EQ(*back.Find("AUTH_PASSWORD"), "CD34");
    EXPECT_TRUE(r.AtEnd());
  }
  // Fast authentication is tested once, outside the loop: its Encode and Decode take no dialect,
  // and the message carries its own field version.
  FastAuthRequest f;
  f.protocol.driver_name = "oranet";
  f.data_types.compile_caps = std::string(kCompileCapsSize, '\0');
  f.auth.user = "U";
  f.auth.pairs = {{"AUTH_PID", "1", 0}};
  std::string out;
  Writer w(&out);
  Encode(f, w);
  Reader r = After(out, kMsgFastAuth);
  FastAuthRequest fb;
  ASSERT_TRUE(Decode(r, &fb)) << r.error();
  EXPECT_EQ(fb.auth.user, "U");
  EXPECT_EQ(fb.field_version, kFieldVersion19_1Ext1);
  EXPECT_TRUE(r.AtEnd());
}

TEST(TtcMessagesTest, ExecuteWithBindsRoundTripsAtEveryFieldVersion) {
  for (uint8_t v : kVersions) {
    const Dialect d{v};
    ExecuteRequest e;
    e.options = kExecParse | kExecExecute | kExecFetch | kExecBind | kExecNotPlsql;
    e.sql = "select sid, serial# from v$session where username = :u";
    e.prefetch_rows = 2;
    e.al8i4[0] = 1;
    // A nonzero entry 7 makes is_query() true. Entry 1 stays 0, so executions() is 0 here, and the
    // single bind row must come back all the same.
    e.al8i4[7] = 1;
    BindMetadata text;
    text.max_size = 128;
    text.charset = kCharsetUtf8;
    text.csform = kCsformImplicit;
    e.binds = {text};
    e.rows = {{std::string("ALICE")}};
    std::string out;
    Writer w(&out);
    Encode(e, 3, d, w);
    Reader r = After(out, kMsgFunction);
    FunctionHeader h;
    ASSERT_TRUE(DecodeHeader(r, d, kMsgFunction, &h));
    ExecuteRequest back;
    // The cast prints the version as a number; a uint8_t would be streamed as a character.
    ASSERT_TRUE(Decode(r, d, &back)) << "field version " << int(v) << ": " << r.error();
    EXPECT_EQ(back.sql, e.sql);
    EXPECT_EQ(back.options, e.options);
    ASSERT_EQ(back.rows.size(), 1u);
    EXPECT_EQ(back.rows[0][0], std::optional<std::string>("ALICE"));
    EXPECT_TRUE(r.AtEnd()) << int(v);
  }
}

TEST(TtcMessagesTest, ExecuteRejectsWhatNoSupportedClientSends) {
  const Dialect d{kFieldVersion19_1};
  // Builds a plain execute of a PL/SQL block and lets `mutate` change it before encoding, so a
  // case differs from the base only by what its lambda sets. The encoder writes these requests
  // without complaint; refusing them is the decoder's work.
  auto encoded = [&](auto mutate) {
    ExecuteRequest e;
    e.options = kExecParse | kExecExecute;
    e.sql = "begin null; end;";
    e.al8i4[1] = 1;
    mutate(e);
    std::string out;
    Writer w(&out);
    Encode(e, 1, d, w);
    return out;
  };
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"an unknown bind type", encoded([](ExecuteRequest& e) {
         BindMetadata b;
         b.type = kTypeClob;
         e.binds = {b};
         e.rows = {{std::nullopt}};
       })},
      {"an array bind", encoded([](ExecuteRequest& e) {
         BindMetadata b;
         b.flags |= kBindArray;
         b.max_elements = 3;
         e.binds = {b};
         e.rows = {{std::nullopt}};
       })},
  };
  for (const auto& c : cases) {
    Reader r = After(c.bytes, kMsgFunction);
    FunctionHeader h;
    ASSERT_TRUE(DecodeHeader(r, d, kMsgFunction, &h));
    ExecuteRequest back;
    EXPECT_FALSE(Decode(r, d, &back)) << c.what;
    // The state matters as much as the refusal: kTruncated would suggest that more bytes could
    // make the message acceptable.
    EXPECT_EQ(r.state(), Reader::State::kMalformed) << c.what;
  }
  // A message cut short may still be completed by the next packet.
  const std::string good = encoded([](ExecuteRequest&) {});
  // Only the tail goes, so the type byte and header still decode and the shortage is met in the
  // body. The cut text has its own variable because the reader keeps a view of it.
  const std::string cut = good.substr(0, good.size() - 4);
  Reader truncated = After(cut, kMsgFunction);
  FunctionHeader h;
  ASSERT_TRUE(DecodeHeader(truncated, d, kMsgFunction, &h));
  ExecuteRequest back;
  EXPECT_FALSE(Decode(truncated, d, &back));
  EXPECT_EQ(truncated.state(), Reader::State::kTruncated) << truncated.error();
}

TEST(TtcMessagesTest, RepliesRoundTripAtEveryFieldVersion) {
  for (uint8_t v : kVersions) {
    const Dialect d{v};
    std::string out;
    Writer w(&out);
    DescribeInfo di;
    ColumnInfo num;
    num.type = kTypeNumber;
    num.max_size = 22;
    num.precision = 10;
    num.scale = 0;
    num.name = "SID";
    ColumnInfo text;
    text.type = kTypeChar;
    text.max_size = 8;
    text.size = 8;
    text.csform = kCsformImplicit;
    text.charset = kCharsetUtf8;
    text.name = "CODE";
    di.columns = {num, text};
    Encode(di, d, w);
    Encode(RowHeader{}, w);
    // Neither side of a row is told the column types: values travel as raw bytes, and DecodeRow
    // needs the column count, 2 here, from its caller.
    EncodeRow({std::string("\xc1\x02"), std::nullopt}, w);
    ErrorInfo done;
    done.cursor_id = 5;
    done.row_count = 1;
    done.number = kErrNoDataFound;
    done.message = "ORA-01403: no data found\n";
    Encode(done, d, w);
    EncodeEndOfRequest(w);

    // One reader walks the whole reply: describe, row header, row, error, end of request. If a
    // decoder reads too few or too many bytes, the next type byte check is likely to fail.
    Reader r(out);
    ASSERT_EQ(r.U8(), kMsgDescribeInfo);
    DescribeInfo dib;
    ASSERT_TRUE(Decode(r, d, &dib)) << int(v) << ": " << r.error();
    ASSERT_EQ(dib.columns.size(), 2u);
    EXPECT_EQ(dib.columns[0].name, "SID");
    EXPECT_EQ(dib.columns[0].precision, 10);
    EXPECT_EQ(dib.columns[1].type, kTypeChar);
    ASSERT_EQ(r.U8(), kMsgRowHeader);
    RowHeader rh;
    ASSERT_TRUE(Decode(r, &rh));
    ASSERT_EQ(r.U8(), kMsgRowData);
    RowData row;
    ASSERT_TRUE(DecodeRow(r, 2, &row));
    EXPECT_EQ(Hex(*row[0]), "C102");
    // NULL must come back as no value, not as an empty string.
    EXPECT_FALSE(row[1].has_value());
    ASSERT_EQ(r.U8(), kMsgError);
    ErrorInfo eb;
    ASSERT_TRUE(Decode(r, d, &eb)) << r.error();
    EXPECT_EQ(eb.number, kErrNoDataFound);
    EXPECT_EQ(eb.cursor_id, 5);
    EXPECT_EQ(eb.message, done.message);
    EXPECT_EQ(r.U8(), kMsgEndOfRequest);
    EXPECT_TRUE(r.AtEnd());
  }
  // These encoders take no dialect, so one pass outside the version loop is enough.
  std::string out;
  Writer w(&out);
  Encode(AuthParameters{{{"AUTH_VFR_DATA", "0102", kVerifier12c}}}, w);
  Encode(Warning{28002, "ORA-28002: the password will expire within 7 days\n"}, w);
  Reader r = After(out, kMsgParameter);
  AuthParameters ap;
  ASSERT_TRUE(Decode(r, &ap));
  ASSERT_NE(ap.Find("AUTH_VFR_DATA"), nullptr);
  // Find on AuthParameters gives the whole pair rather than just its value, which is how the
  // verifier type in the flags is reached.
  EXPECT_EQ(ap.Find("AUTH_VFR_DATA")->flags, kVerifier12c);
  ASSERT_EQ(r.U8(), kMsgWarning);
  Warning warning;
  ASSERT_TRUE(Decode(r, &warning));
  EXPECT_EQ(warning.number, 28002);
  EXPECT_EQ(warning.message.substr(0, 9), "ORA-28002");
  EXPECT_TRUE(r.AtEnd());
}

TEST(TtcMessagesTest, CallsAndPiggybacksRoundTrip) {
  const Dialect d{kFieldVersion23_4};
  std::string out;
  Writer w(&out);
  Encode(CloseCursors{{3, 4}}, 1, d, w);
  Encode(FetchRequest{9, 100}, 2, d, w);
  BindMetadata text;
  text.max_size = 10;
  // In field order: cursor 9, 2 iterations, the execute bit in flags1, nothing in flags2, and one
  // bind row. For this function the iterations are rows to fetch, not executions.
  Encode(ReexecuteRequest{kFuncReexecuteAndFetch, 9, 2, kExecExecute, 0, {{std::string("A")}}},
         {text}, 3, d, w);
  Reader r(out);
  FunctionHeader h;
  ASSERT_EQ(r.U8(), kMsgPiggyback);
  ASSERT_TRUE(DecodeHeader(r, d, kMsgPiggyback, &h));
  EXPECT_EQ(h.function, kFuncCloseCursors);
  CloseCursors cc;
  ASSERT_TRUE(Decode(r, &cc));
  EXPECT_EQ(cc.cursor_ids, (std::vector<uint32_t>{3, 4}));
  ASSERT_EQ(r.U8(), kMsgFunction);
  ASSERT_TRUE(DecodeHeader(r, d, kMsgFunction, &h));
  FetchRequest f;
  ASSERT_TRUE(Decode(r, &f));
  EXPECT_EQ(f.rows, 100u);
  ASSERT_EQ(r.U8(), kMsgFunction);
  ASSERT_TRUE(DecodeHeader(r, d, kMsgFunction, &h));
  ReexecuteRequest re;
  ASSERT_TRUE(DecodeHead(r, h.function, &re));
  // The count must be 1, for the single set of binds, and not the 2 iterations. Taking 2 would
  // make the reader look for a second row that was never written.
  ASSERT_EQ(ReexecuteRowCount(re, 1), 1u);
  // The message holds no bind metadata, so the reader has to supply the same list that the encoder
  // was given.
  ASSERT_TRUE(DecodeBindRows(r, {text}, 1, &re.rows));
  EXPECT_EQ(re.rows[0][0], std::optional<std::string>("A"));
  EXPECT_TRUE(r.AtEnd());
}

}  // namespace
}  // namespace oranet::ttc
