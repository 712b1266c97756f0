// Tests of the calls Oracle's own client layer makes, in the order and with the arguments it
// uses them: thread keys, numeric NLS data, the release number alone, describe reads through a
// describe handle, SQL ids, binds by name with 64-bit sizes, implicit results, descriptors,
// NUMBER and OCIDate buffers, TIMESTAMP binds and dynamic defines.
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/oracle_standin/oci_standin.h"
#include "tools/oracle_standin/standin_fixture.h"

namespace oracle_standin {
namespace {

// Casts without copying, so the pointer lives only as long as the string does, and calls pass the
// length beside it.
const unsigned char* Text(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Prepares through the service context without a cache key and returns the code unchecked, so that
// tests can also expect a refusal. On success the caller holds the statement and gives it back
// with OCIStmtRelease.
int32_t Prepare(StandinClient& c, const std::string& sql, void** stmt, uint32_t mode = 0) {
  return OCIStmtPrepare2(c.svc, stmt, c.err, Text(sql), static_cast<uint32_t>(sql.size()), nullptr,
                         0, kNtvSyntax, mode);
}

// Thread-local values: each thread sees its own, NULL at first; a thread's destructor runs when
// it ends; a destroyed key is a misuse.
TEST_F(StandinTest, ThreadKeysHoldOneValuePerThread) {
  StandinClient c;
  Admin(&c);
  OCIThreadProcessInit();
  // The destructor callback is a lambda without captures, as a C function pointer needs, so it
  // counts in static storage. The assignment below is needed because the initializer runs once per
  // process, not once per run of the test.
  static int destroyed = 0;
  destroyed = 0;
  void* key = nullptr;
  ASSERT_EQ(
      OCIThreadKeyInit(c.env, c.err, &key, [](void* v) { destroyed += *static_cast<int*>(v); }),
      kSuccess);
  int mine = 1;
  ASSERT_EQ(OCIThreadKeySet(c.env, c.err, key, &mine), kSuccess);
  std::thread other([&] {
    void* value = &mine;
    EXPECT_EQ(OCIThreadKeyGet(c.env, c.err, key, &value), kSuccess);
    EXPECT_EQ(value, nullptr);
    // Static because the key's destructor reads it as the thread ends, when the lambda's locals
    // are gone.
    static int theirs = 10;
    EXPECT_EQ(OCIThreadKeySet(c.env, c.err, key, &theirs), kSuccess);
  });
  other.join();
  // Just the ended thread's 10 was added: had the destructor also run for the main thread's value,
  // the sum would be 11.
  EXPECT_EQ(destroyed, 10);
  void* value = nullptr;
  ASSERT_EQ(OCIThreadKeyGet(c.env, c.err, key, &value), kSuccess);
  EXPECT_EQ(value, &mine);
  // The value is a local of this test, so it is taken out before the key is destroyed.
  ASSERT_EQ(OCIThreadKeySet(c.env, c.err, key, nullptr), kSuccess);
  ASSERT_EQ(OCIThreadKeyDestroy(c.env, c.err, &key), kSuccess);
  EXPECT_EQ(key, nullptr);

  // Points to an int, not to a key; the get and the destroy below count as one misuse each, which
  // makes two.
  void* stale = &mine;  // no key
  EXPECT_EQ(OCIThreadKeyGet(c.env, c.err, stale, &value), kInvalidHandle);
  EXPECT_EQ(OCIThreadKeyDestroy(c.env, c.err, &stale), kInvalidHandle);
  EXPECT_EQ(standin_misuse_count(), 2);
  standin_reset(kTestState);
}

// A fixed width of 0 stands for characters of varying length: in the table it goes with the sets
// of up to 3 or 4 bytes, while the one-byte sets have width 1.
TEST_F(StandinTest, NumericNlsDataOfTheEnvironmentsCharacterSet) {
  struct Case {
    uint16_t charset;
    int32_t max_bytes;
    int32_t fixed_width;
  } cases[] = {{kCharsetAl32Utf8, 4, 0}, {871, 3, 0}, {kCharsetUs7Ascii, 1, 1}, {31, 1, 1}};
  for (const Case& tc : cases) {
    void* env = nullptr;
    ASSERT_EQ(OCIEnvNlsCreate(&env, kModeThreaded, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                              tc.charset, tc.charset),
              kSuccess);
    void* err = nullptr;
    OCIHandleAlloc(env, &err, kHtypeError, 0, nullptr);
    int32_t v = -1;
    EXPECT_EQ(OCINlsNumericInfoGet(env, err, &v, kNlsCharsetMaxBytes), kSuccess);
    EXPECT_EQ(v, tc.max_bytes) << tc.charset;
    EXPECT_EQ(OCINlsNumericInfoGet(env, err, &v, kNlsCharsetFixedWidth), kSuccess);
    EXPECT_EQ(v, tc.fixed_width) << tc.charset;
    EXPECT_EQ(OCINlsNumericInfoGet(env, err, &v, 7), kError);
    OCIHandleFree(env, kHtypeEnv);
  }
}

TEST_F(StandinTest, ServerCharacterSetAndTheReleaseNumberAlone) {
  StandinClient c;
  Admin(&c);
  uint16_t charset = 0;
  ASSERT_EQ(OCIAttrGet(c.srv, kHtypeServer, &charset, nullptr, kAttrCharsetId, c.err), kSuccess);
  EXPECT_EQ(charset, kCharsetAl32Utf8);
  uint32_t number = 0;
  ASSERT_EQ(
      OCIServerRelease2(c.svc, c.err, nullptr, 0, kHtypeSvcCtx, &number, kServerReleaseNumberOnly),
      kSuccess)
      << c.ErrorText();
  // The major release is the top byte of the number: 99 shifted left by 24 bits is 0x63000000, and
  // the lower bits hold the finer parts.
  EXPECT_EQ(number >> 24, 99u);
  // Without the mode a text buffer is needed; other modes are refused.
  EXPECT_EQ(OCIServerRelease2(c.svc, c.err, nullptr, 0, kHtypeSvcCtx, &number, 0), kError);
  EXPECT_EQ(c.ErrorCode(), 1010);
  EXPECT_EQ(OCIServerRelease2(c.svc, c.err, nullptr, 0, kHtypeSvcCtx, &number, 0x4), kError);
  EXPECT_EQ(c.ErrorCode(), 24300);
}

TEST_F(StandinTest, TheReleaseReportedCanBeARealClients) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process reads the setting
  // Runs in the child process of a death test. The child's memory is lost to the parent, so the
  // exit code carries the major release back.
  auto release = [](const char* setting) {
    setenv("ORACLE_STANDIN_CLIENT_RELEASE", setting, 1);
    int32_t v[5] = {};
    OCIClientVersion(&v[0], &v[1], &v[2], &v[3], &v[4]);
    std::exit(v[0]);
  };
  EXPECT_EXIT(release("19"), testing::ExitedWithCode(19), "");
  // A setting that is refused falls back to 99 with a message on standard error. "7" is a number
  // and is refused all the same.
  EXPECT_EXIT(release("abc"), testing::ExitedWithCode(99), "is not a release");
  EXPECT_EXIT(release("7"), testing::ExitedWithCode(99), "is not a release");
}

// A client that frees its environment in an exit handler registered before the library made
// its first environment hears of no leak; one that never frees it does.
TEST_F(StandinTest, TheLeakReportComesAfterTheClientsExitHandlers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static void* env = nullptr;
  auto run = [](bool free_at_exit) {
    // Exit handlers run in reverse order of registration, so this one runs after any that the
    // library registers while creating the environment. A leak report made in such a handler would
    // still count the environment, so it has to come later.
    if (free_at_exit) std::atexit([] { OCIHandleFree(env, kHtypeEnv); });
    OCIEnvNlsCreate(&env, kModeThreaded, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                    kCharsetAl32Utf8, kCharsetAl32Utf8);
    std::exit(0);
  };
  EXPECT_EXIT(run(true), testing::ExitedWithCode(0),
              testing::Not(testing::HasSubstr("never freed")));
  // The pattern is a regular expression, hence the escaped parentheses. The exit code stays 0: a
  // leak is reported without changing the result of the process.
  EXPECT_EXIT(run(false), testing::ExitedWithCode(0), "1 handle\\(s\\) never freed at exit");
}

TEST_F(StandinTest, SqlIdOnlyWhenAskedFor) {
  StandinClient c;
  Admin(&c);
  // Runs the statement and returns its id, or an empty text if none was asked for. The bytes are
  // copied into a string before the release, because the id is read through a pointer into memory
  // the test does not own.
  auto sql_id = [&](const std::string& sql, uint32_t mode) {
    void* stmt = nullptr;
    EXPECT_EQ(Prepare(c, sql, &stmt, mode), kSuccess) << c.ErrorText();
    EXPECT_EQ(OCIStmtExecute(c.svc, stmt, c.err, 0, 0, nullptr, nullptr, 0), kSuccess);
    const char* id = nullptr;
    uint32_t size = 99;
    EXPECT_EQ(OCIAttrGet(stmt, kHtypeStmt, &id, &size, kAttrSqlId, c.err), kSuccess);
    std::string out(id, size);
    OCIStmtRelease(stmt, c.err, nullptr, 0, 0);
    return out;
  };
  std::string one = sql_id("SELECT 1 FROM dual", kPrep2GetSqlId);
  EXPECT_THAT(one, testing::MatchesRegex("[0-9a-z]{13}"));
  // The id depends on the text: the same text gives the same id in a new statement, another text a
  // different one.
  EXPECT_EQ(sql_id("SELECT 1 FROM dual", kPrep2GetSqlId), one);
  EXPECT_NE(sql_id("SELECT 2 FROM dual", kPrep2GetSqlId), one);
  EXPECT_EQ(sql_id("SELECT 1 FROM dual", 0), "");
  void* stmt = nullptr;
  EXPECT_EQ(Prepare(c, "SELECT 1 FROM dual", &stmt, 0x4000), kError);
  EXPECT_EQ(c.ErrorCode(), 24300);
}

// A non-query as Oracle's client layer runs it: the RETURNING flag after prepare, a text bind by
// name with OCI_ATTR_MAXDATA_SIZE, execute, no implicit results, the ROWID read.
TEST_F(StandinTest, NonQueryInTheClientLayersOrder) {
  StandinClient c;
  Admin(&c);
  ExecAdmin(c, "CREATE TABLE t (id NUMBER, name VARCHAR2(10))");
  void* stmt = nullptr;
  ASSERT_EQ(Prepare(c, "INSERT INTO t VALUES (1, :nm)", &stmt, kPrep2GetSqlId), kSuccess);
  // Starts at 7, and the result pointer below at a non-null address, so that the 0 and the null
  // expected later must have been written by the calls.
  uint8_t returning = 7;
  ASSERT_EQ(OCIAttrGet(stmt, kHtypeStmt, &returning, nullptr, kAttrStmtIsReturning, c.err),
            kSuccess);
  EXPECT_EQ(returning, 0);
  void* result = &returning;
  uint32_t rtype = 0;
  EXPECT_EQ(OCIStmtGetNextResult(stmt, c.err, &result, &rtype, 0), kError);
  EXPECT_EQ(c.ErrorCode(), 24338);  // not executed yet

  char name[] = "three";
  // The library reads this variable at execute, not at bind. It is 5 when bound and 3 when the
  // statement runs, so "three" is stored as "thr".
  uint32_t length = 5;
  int16_t ind = 0;
  void* bind = nullptr;
  ASSERT_EQ(OCIBindByName2(stmt, &bind, c.err, Text("nm"), 2, name, 5, kSqltChr, &ind, &length,
                           nullptr, 0, nullptr, kBindClientLayerFlag),
            kSuccess)
      << c.ErrorText();
  uint32_t max_size = 5;
  ASSERT_EQ(OCIAttrSet(bind, kHtypeBind, &max_size, 0, kAttrMaxDataSize, c.err), kSuccess);
  uint32_t read_back = 0;
  ASSERT_EQ(OCIAttrGet(bind, kHtypeBind, &read_back, nullptr, kAttrMaxDataSize, c.err), kSuccess);
  EXPECT_EQ(read_back, 5u);
  length = 3;  // a 32-bit length: "thr"
  ASSERT_EQ(OCIStmtExecute(c.svc, stmt, c.err, 1, 0, nullptr, nullptr, 0), kSuccess)
      << c.ErrorText();
  EXPECT_EQ(OCIStmtGetNextResult(stmt, c.err, &result, &rtype, 0), kNoData);
  EXPECT_EQ(result, nullptr);

  void* rowid = nullptr;
  ASSERT_EQ(OCIDescriptorAlloc(c.env, &rowid, kDtypeRowid, 0, nullptr), kSuccess);
  uint32_t size = 99;
  EXPECT_EQ(OCIAttrGet(stmt, kHtypeStmt, rowid, &size, kAttrRowid, c.err), kSuccess);
  EXPECT_EQ(size, 0u);  // the simulated database has no row ids
  EXPECT_EQ(OCIDescriptorFree(rowid, kDtypeRowid), kSuccess);
  OCIStmtRelease(stmt, c.err, nullptr, 0, 0);

  Rows rows;
  ASSERT_EQ(c.Query("SELECT name FROM t", {}, &rows), kSuccess);
  EXPECT_EQ(rows, (Rows{{"thr"}}));
  // Other bind modes are still refused.
  ASSERT_EQ(Prepare(c, "INSERT INTO t VALUES (2, :nm)", &stmt), kSuccess);
  bind = nullptr;
  EXPECT_EQ(OCIBindByName2(stmt, &bind, c.err, Text("nm"), 2, name, 5, kSqltChr, &ind, &length,
                           nullptr, 0, nullptr, 0x800),
            kError);
  EXPECT_EQ(c.ErrorCode(), 24300);
  OCIStmtRelease(stmt, c.err, nullptr, 0, 0);
}

TEST_F(StandinTest, DescriptorsOfKindsNotModelledFailOnTheEnvironment) {
  StandinClient c;
  Admin(&c);
  void* lob = nullptr;
  // This call takes no error handle, so its error is left on the environment and read from there,
  // with the environment's handle type.
  EXPECT_EQ(OCIDescriptorAlloc(c.env, &lob, kDtypeLob, 0, nullptr), kError);
  int32_t code = 0;
  ASSERT_EQ(OCIErrorGet(c.env, 1, nullptr, &code, nullptr, 0, kHtypeEnv), kSuccess);
  EXPECT_EQ(code, 3001);
  EXPECT_EQ(lob, nullptr);
}

// The describe reads of Oracle's client layer, through a describe handle type.
TEST_F(StandinTest, DescribeReadAsADescribeHandle) {
  StandinClient c;
  Admin(&c);
  ExecAdmin(c,
            "CREATE TABLE t (id NUMBER(10, 2), name VARCHAR2(40), code CHAR(3), born DATE, "
            "note CLOB)");
  void* stmt = nullptr;
  ASSERT_EQ(Prepare(c, "SELECT id, name, code, born, note FROM t", &stmt, kPrep2GetSqlId),
            kSuccess);
  // An iteration count of 0 runs the query without fetching into defines, which is enough for the
  // column descriptions.
  ASSERT_EQ(OCIStmtExecute(c.svc, stmt, c.err, 0, 0, nullptr, nullptr, 0), kSuccess);
  // What the table below expects: the size is in bytes, 22 for a NUMBER and 7 for a DATE; the form
  // is 1 for character types, the CLOB included, and 0 otherwise; the character count is set for
  // VARCHAR2 and CHAR but is 0 for the CLOB.
  struct Column {
    std::string name;
    uint16_t type;
    uint16_t size;
    int16_t precision;
    int8_t scale;
    uint8_t form;
    uint16_t chars;
  } want[] = {{"ID", kSqltNum, 22, 10, 2, 0, 0},
              {"NAME", kSqltChr, 40, 0, 0, 1, 40},
              {"CODE", kSqltAfc, 3, 0, 0, 1, 3},
              {"BORN", kSqltDat, 7, 0, 0, 0, 0},
              {"NOTE", kSqltClob, 4000, 0, 0, 1, 0}};
  std::vector<std::pair<const char*, uint32_t>> names;
  for (uint32_t i = 0; i < 5; ++i) {
    void* param = nullptr;
    ASSERT_EQ(OCIParamGet(stmt, kHtypeStmt, c.err, &param, i + 1), kSuccess);
    Column got{};
    const char* name = nullptr;
    uint32_t name_size = 0;
    int is_json = 1;
    // The descriptor is read as a describe handle here and in the calls that follow, but freed as
    // a parameter descriptor, the kind OCIParamGet hands out.
    ASSERT_EQ(OCIAttrGet(param, kHtypeDescribe, &name, &name_size, kAttrName, c.err), kSuccess);
    ASSERT_EQ(OCIAttrGet(param, kHtypeDescribe, &got.type, nullptr, kAttrDataType, c.err),
              kSuccess);
    ASSERT_EQ(OCIAttrGet(param, kHtypeDescribe, &got.size, nullptr, kAttrDataSize, c.err),
              kSuccess);
    ASSERT_EQ(OCIAttrGet(param, kHtypeDescribe, &got.scale, nullptr, kAttrScale, c.err), kSuccess);
    ASSERT_EQ(OCIAttrGet(param, kHtypeDescribe, &got.precision, nullptr, kAttrPrecision, c.err),
              kSuccess);
    ASSERT_EQ(OCIAttrGet(param, kHtypeDescribe, &got.form, nullptr, kAttrCharsetForm, c.err),
              kSuccess);
    ASSERT_EQ(OCIAttrGet(param, kHtypeDescribe, &got.chars, nullptr, kAttrCharSize, c.err),
              kSuccess);
    ASSERT_EQ(OCIAttrGet(param, kHtypeDescribe, &is_json, nullptr, kAttrJsonColumn, c.err),
              kSuccess);
    EXPECT_EQ(is_json, 0);
    ASSERT_EQ(OCIDescriptorFree(param, kDtypeParam), kSuccess);
    // Keeps the pointer, not a copy of the text, although the descriptor has just been freed; the
    // loop below reads through it while the statement is still held.
    names.emplace_back(name, name_size);
    EXPECT_EQ(got.type, want[i].type) << want[i].name;
    EXPECT_EQ(got.size, want[i].size) << want[i].name;
    EXPECT_EQ(got.precision, want[i].precision) << want[i].name;
    EXPECT_EQ(got.scale, want[i].scale) << want[i].name;
    EXPECT_EQ(got.form, want[i].form) << want[i].name;
    EXPECT_EQ(got.chars, want[i].chars) << want[i].name;
  }
  // The names stay readable after their descriptors are freed, as Oracle's client layer reads
  // them later.
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(std::string(names[i].first, names[i].second), want[i].name);
  }
  // Any other handle read as a describe handle is a misuse.
  uint16_t type = 0;
  EXPECT_EQ(OCIAttrGet(c.err, kHtypeDescribe, &type, nullptr, kAttrDataType, c.err),
            kInvalidHandle);
  EXPECT_EQ(standin_misuse_count(), 1);
  OCIStmtRelease(stmt, c.err, nullptr, 0, 0);
  standin_reset(kTestState);
}

// NUMBER values as SQLT_VNU (the bytes Oracle's client layer sends for 0, -1.5, 12345678901 and
// 0.001), bound and fetched in arrays, and dates as OCIDate.
TEST_F(StandinTest, NumbersAndDatesInTheClientLayersFormats) {
  StandinClient c;
  Admin(&c);
  ExecAdmin(c, "CREATE TABLE t (v NUMBER, d DATE)");
  // A VNU buffer is 22 bytes: a length byte and up to 21 bytes of number. The first byte of an
  // entry below counts the bytes after it, so 0x04 heads four.
  constexpr size_t kVnu = 22;
  const std::vector<std::vector<uint8_t>> numbers = {
      {0x01, 0x80},
      {0x04, 0x3E, 0x64, 0x33, 0x66},
      {0x07, 0xC6, 0x02, 0x18, 0x2E, 0x44, 0x5A, 0x02},
      {0x02, 0xBF, 0x0B}};
  const std::vector<std::string> texts = {"0", "-1.5", "12345678901", "0.001"};
  for (const auto& bytes : numbers) {
    void* stmt = nullptr;
    ASSERT_EQ(Prepare(c, "INSERT INTO t VALUES (:1, :2)", &stmt), kSuccess);
    std::vector<uint8_t> number = bytes;
    // The bind announces 22 bytes, so the short entry is padded with zeros to that size and a read
    // of the whole buffer stays inside the vector.
    number.resize(kVnu);
    // The year is a 16-bit number, low byte first: 0xE4 + 0x07 * 256 = 228 + 1792 = 2020. Month,
    // day, hour, minute and second take one byte each, and the last byte is padding.
    unsigned char date[8] = {0xE4, 0x07, 2, 3, 4, 5, 6, 0};  // 2020-02-03 04:05:06
    void* b1 = nullptr;
    void* b2 = nullptr;
    ASSERT_EQ(OCIBindByPos2(stmt, &b1, c.err, 1, number.data(), kVnu, kSqltVnu, nullptr, nullptr,
                            nullptr, 0, nullptr, kBindClientLayerFlag),
              kSuccess)
        << c.ErrorText();
    ASSERT_EQ(OCIBindByPos2(stmt, &b2, c.err, 2, date, 8, kSqltOdt, nullptr, nullptr, nullptr, 0,
                            nullptr, 0),
              kSuccess)
        << c.ErrorText();
    ASSERT_EQ(OCIStmtExecute(c.svc, stmt, c.err, 1, 0, nullptr, nullptr, 0), kSuccess)
        << c.ErrorText();
    OCIStmtRelease(stmt, c.err, nullptr, 0, 0);
  }
  ExecAdmin(c, "INSERT INTO t VALUES (NULL, NULL)");
  Rows rows;
  ASSERT_EQ(c.Query("SELECT TO_CHAR(v), d FROM t", {}, &rows), kSuccess);
  ASSERT_EQ(rows.size(), 5u);
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(rows[i], (std::vector<Cell>{texts[i], "2020-02-03 04:05:06"}));
  }

  void* stmt = nullptr;
  ASSERT_EQ(Prepare(c, "SELECT v, d FROM t", &stmt), kSuccess);
  ASSERT_EQ(OCIStmtExecute(c.svc, stmt, c.err, 0, 0, nullptr, nullptr, 0), kSuccess);
  constexpr int kRows = 8;
  uint8_t fetched_numbers[kRows][kVnu];
  unsigned char dates[kRows][8] = {};
  int16_t num_ind[kRows], date_ind[kRows];
  void* d1 = nullptr;
  void* d2 = nullptr;
  ASSERT_EQ(OCIDefineByPos2(stmt, &d1, c.err, 1, fetched_numbers, kVnu, kSqltVnu, num_ind, nullptr,
                            nullptr, 0),
            kSuccess);
  ASSERT_EQ(OCIDefineByPos2(stmt, &d2, c.err, 2, dates, 8, kSqltOdt, date_ind, nullptr, nullptr, 0),
            kSuccess);
  // Asks for 8 rows where 5 exist. The fetch delivers the 5 and still returns kNoData, so the
  // count has to be read from the statement's attribute.
  EXPECT_EQ(OCIStmtFetch2(stmt, c.err, kRows, kFetchNext, 0, 0), kNoData);
  uint32_t fetched = 0;
  OCIAttrGet(stmt, kHtypeStmt, &fetched, nullptr, kAttrRowsFetched, c.err);
  ASSERT_EQ(fetched, 5u);
  for (size_t i = 0; i < numbers.size(); ++i) {
    ASSERT_EQ(num_ind[i], 0);
    // Compares just the bytes the number uses: the buffer was not initialized, so what lies past
    // them is not checked.
    EXPECT_EQ(std::vector<uint8_t>(fetched_numbers[i], fetched_numbers[i] + numbers[i].size()),
              numbers[i])
        << texts[i];
    int16_t year;
    std::memcpy(&year, dates[i], 2);
    EXPECT_EQ(year, 2020);
    EXPECT_EQ(std::vector<int>(dates[i] + 2, dates[i] + 7), (std::vector<int>{2, 3, 4, 5, 6}));
  }
  EXPECT_EQ(num_ind[4], -1);
  EXPECT_EQ(date_ind[4], -1);
  OCIStmtRelease(stmt, c.err, nullptr, 0, 0);
}

// A JavaScript Date as Oracle's client layer binds it: a TIMESTAMP descriptor of an array of
// one, filled by OCIDateTimeConstruct after the bind, freed as an array after the release.
TEST_F(StandinTest, TimestampDescriptorBinds) {
  StandinClient c;
  Admin(&c);
  ExecAdmin(c, "CREATE TABLE t (d DATE)");
  void* arr[1] = {nullptr};
  ASSERT_EQ(OCIArrayDescriptorAlloc(c.env, arr, kDtypeTimestamp, 1, 0, nullptr), kSuccess);
  void* stmt = nullptr;
  ASSERT_EQ(Prepare(c, "INSERT INTO t VALUES (:1)", &stmt), kSuccess);
  void* bind = nullptr;
  // The bind takes the address of the array, whose one element is the pointer to the descriptor,
  // hence the size 8. The timestamp is read at execute, so the descriptor can be filled after the
  // bind.
  ASSERT_EQ(OCIBindByPos2(stmt, &bind, c.err, 1, arr, 8, kSqltTimestamp, nullptr, nullptr, nullptr,
                          0, nullptr, kBindClientLayerFlag),
            kSuccess);
  // The statement stays usable after this failure, and the failed run inserts nothing: the query
  // at the end finds one row.
  EXPECT_EQ(OCIStmtExecute(c.svc, stmt, c.err, 1, 0, nullptr, nullptr, 0), kError);
  EXPECT_EQ(c.ErrorCode(), 1841);  // not constructed yet
  ASSERT_EQ(OCIDateTimeConstruct(c.env, c.err, arr[0], 2020, 2, 29, 4, 5, 6, 0, nullptr, 0),
            kSuccess);
  ASSERT_EQ(OCIStmtExecute(c.svc, stmt, c.err, 1, 0, nullptr, nullptr, 0), kSuccess)
      << c.ErrorText();
  OCIStmtRelease(stmt, c.err, nullptr, 0, 0);

  // An entry breaks one field and expects that field's code. 2021 is no leap year, so February 29
  // fails for the day, whereas the 2020 date above is accepted; the fraction is in nanoseconds, so
  // 1000000000 is one past its largest value.
  struct Case {
    int16_t year;
    uint8_t month, day, hour, minute, second;
    uint32_t fsec;
    int code;
  } invalid[] = {{0, 1, 1, 0, 0, 0, 0, 1841},
                 {2021, 13, 1, 0, 0, 0, 0, 1843},
                 {2021, 2, 29, 0, 0, 0, 0, 1847},
                 {2021, 1, 1, 24, 0, 0, 0, 1850},
                 {2021, 1, 1, 0, 60, 0, 0, 1851},
                 {2021, 1, 1, 0, 0, 60, 0, 1852},
                 {2021, 1, 1, 0, 0, 0, 1000000000, 1880}};
  for (const Case& tc : invalid) {
    EXPECT_EQ(OCIDateTimeConstruct(c.env, c.err, arr[0], tc.year, tc.month, tc.day, tc.hour,
                                   tc.minute, tc.second, tc.fsec, nullptr, 0),
              kError);
    EXPECT_EQ(c.ErrorCode(), tc.code);
  }
  // A descriptor of an array goes with its array.
  EXPECT_EQ(OCIDescriptorFree(arr[0], kDtypeTimestamp), kInvalidHandle);
  EXPECT_EQ(standin_misuse_count(), 1);
  ASSERT_EQ(OCIArrayDescriptorFree(arr, kDtypeTimestamp), kSuccess);
  Rows rows;
  ASSERT_EQ(c.Query("SELECT d FROM t", {}, &rows), kSuccess);
  EXPECT_EQ(rows, (Rows{{"2020-02-29 04:05:06"}}));
  standin_reset(kTestState);
}

// The callback of a dynamic define: each call hands out a buffer for the next piece of a value.
struct Pieces {
  // The room announced for a piece. It must not exceed the 64 bytes of the buffer below.
  size_t buffer_size = 4;
  std::vector<std::string> values;  // one per row
  std::vector<int> pieces;          // the piece numbers asked for, in order
  std::vector<int16_t> indicators;
  // One buffer serves for all pieces, so a piece must be taken in before the buffer is handed out
  // again.
  char buffer[64];
  // Goes both ways: the callback sets it to the room, the library replaces it with the number of
  // bytes written.
  uint32_t length = 0;
  int16_t indicator = 0;
  int32_t answer = kContinue;

  // Static so that it can be passed as a C callback; the object comes back through ctx. No
  // separate call says that a piece was written, so the callback first takes in the previous piece
  // and then hands out the buffer for the next one.
  static int32_t Callback(void* ctx, void* define, uint32_t row, void** buffer, uint32_t** length,
                          uint8_t* piece, void** indicator, uint16_t** rcode) {
    auto* self = static_cast<Pieces*>(ctx);
    self->Collect();
    if (self->values.size() <= row) {
      self->values.resize(row + 1);
      self->indicators.resize(row + 1);
    }
    self->current = row;
    self->pieces.push_back(*piece);
    self->length = static_cast<uint32_t>(self->buffer_size);
    *buffer = self->buffer;
    *length = &self->length;
    *indicator = &self->indicator;
    *rcode = nullptr;
    return self->answer;
  }
  // Takes in what the library wrote into the last buffer handed out.
  void Collect() {
    // No buffer is outstanding before the first callback or after a piece was taken in, so calling
    // this again adds nothing twice.
    if (current < 0) return;
    values[static_cast<size_t>(current)].append(buffer, length);
    indicators[static_cast<size_t>(current)] = indicator;
    current = -1;
  }
  // The row the outstanding buffer belongs to, or -1 for none. It is signed and wider than the
  // 32-bit row number, so -1 cannot be a row.
  int64_t current = -1;
};

TEST_F(StandinTest, DynamicDefinesTakeTheirBuffersPieceByPiece) {
  StandinClient c;
  Admin(&c);
  ExecAdmin(c, "CREATE TABLE t (id NUMBER, note CLOB)");
  ExecAdmin(c, "INSERT INTO t VALUES (1, 'abcdefghij')");
  ExecAdmin(c, "INSERT INTO t VALUES (2, NULL)");
  ExecAdmin(c, "INSERT INTO t VALUES (3, 'xyz')");
  auto fetch = [&](Pieces* p, int32_t* rc) {
    void* stmt = nullptr;
    ASSERT_EQ(Prepare(c, "SELECT note FROM t ORDER BY id", &stmt), kSuccess);
    ASSERT_EQ(OCIStmtExecute(c.svc, stmt, c.err, 0, 0, nullptr, nullptr, 0), kSuccess);
    void* define = nullptr;
    // No buffer is given, just a maximum size: the callback supplies the memory during the fetch.
    ASSERT_EQ(OCIDefineByPos2(stmt, &define, c.err, 1, nullptr, 2147483647, kSqltChr, nullptr,
                              nullptr, nullptr, kDefineDynamicFetch),
              kSuccess)
        << c.ErrorText();
    if (p) ASSERT_EQ(OCIDefineDynamic(define, c.err, p, Pieces::Callback), kSuccess);
    *rc = OCIStmtFetch2(stmt, c.err, 10, kFetchNext, 0, 0);
    // The last piece has no later callback to take it in, so this is done here.
    if (p) p->Collect();
    OCIStmtRelease(stmt, c.err, nullptr, 0, 0);
  };
  Pieces p;
  int32_t rc = 0;
  fetch(&p, &rc);
  EXPECT_EQ(rc, kNoData) << c.ErrorText();
  EXPECT_EQ(p.values, (std::vector<std::string>{"abcdefghij", "", "xyz"}));
  EXPECT_EQ(p.indicators, (std::vector<int16_t>{0, -1, 0}));
  // "abcdefghij" in 4-byte pieces is "abcd", "efgh" and "ij": one first and two next pieces. The
  // NULL row still asks for one buffer, which comes back empty with indicator -1, and "xyz" fits
  // in one, which makes five calls.
  EXPECT_EQ(p.pieces,
            (std::vector<int>{kFirstPiece, kNextPiece, kNextPiece, kFirstPiece, kFirstPiece}));

  // Here the callback answers kError, which ends the fetch with ORA-24343, the same code as when
  // no callback is registered.
  Pieces refusing;
  refusing.answer = kError;
  fetch(&refusing, &rc);
  EXPECT_EQ(rc, kError);
  EXPECT_EQ(c.ErrorCode(), 24343);
  fetch(nullptr, &rc);  // no callback registered
  EXPECT_EQ(rc, kError);
  EXPECT_EQ(c.ErrorCode(), 24343);
}

// A CLOB holds more than a VARCHAR2 may, and a value too large for a column says by how much.
TEST_F(StandinTest, ClobsHaveNoVarcharLimit) {
  StandinClient c;
  Admin(&c);
  ExecAdmin(c, "CREATE TABLE t (note CLOB, name VARCHAR2(3))");
  std::string big(5000, 'y');
  ASSERT_EQ(c.Exec("INSERT INTO t (note) VALUES (:1)", {big}), kSuccess) << c.ErrorText();
  // Doubles the value within SQL, so the result of a concatenation, 10000 characters, must not be
  // cut or refused either.
  ExecAdmin(c, "UPDATE t SET note = note || note");
  Rows rows;
  ASSERT_EQ(c.Query("SELECT LENGTH(note) FROM t", {}, &rows), kSuccess);
  EXPECT_EQ(rows, (Rows{{"10000"}}));
  EXPECT_EQ(c.Exec("INSERT INTO t (name) VALUES ('abcd')"), kError);
  EXPECT_EQ(c.ErrorText(),
            "ORA-12899: value too large for column \"SYSTEM\".\"T\".\"NAME\" (actual: 4, "
            "maximum: 3)\n");
}

// A bind replaces the earlier bind of its placeholder, by position or by name alike, as when a
// client binds a cached statement anew: the old buffers are not read again.
TEST_F(StandinTest, ABindReplacesTheEarlierBindOfItsPlaceholder) {
  StandinClient c;
  Admin(&c);
  ExecAdmin(c, "CREATE TABLE t (id NUMBER, name VARCHAR2(10))");
  ExecAdmin(c, "INSERT INTO t VALUES (1, 'one')");
  ExecAdmin(c, "INSERT INTO t VALUES (2, 'two')");
  // Both orders are run, since the two binds name the same placeholder in different ways and the
  // later one must win in either case.
  for (bool name_first : {true, false}) {
    void* stmt = nullptr;
    ASSERT_EQ(Prepare(c, "SELECT name FROM t WHERE id = :v", &stmt), kSuccess);
    char stale[] = "1";
    uint32_t stale_length = 50;  // more than its buffer holds: reading it again fails
    char fresh[] = "2";
    uint32_t fresh_length = 1;
    void* first = nullptr;
    void* second = nullptr;
    if (name_first) {
      ASSERT_EQ(OCIBindByName2(stmt, &first, c.err, Text("v"), 1, stale, 1, kSqltChr, nullptr,
                               &stale_length, nullptr, 0, nullptr, 0),
                kSuccess);
      ASSERT_EQ(OCIBindByPos2(stmt, &second, c.err, 1, fresh, 1, kSqltChr, nullptr, &fresh_length,
                              nullptr, 0, nullptr, 0),
                kSuccess);
    } else {
      ASSERT_EQ(OCIBindByPos2(stmt, &first, c.err, 1, stale, 1, kSqltChr, nullptr, &stale_length,
                              nullptr, 0, nullptr, 0),
                kSuccess);
      // ":V" here and "v" above are the same placeholder: the colon is optional and case does not
      // matter.
      ASSERT_EQ(OCIBindByName2(stmt, &second, c.err, Text(":V"), 2, fresh, 1, kSqltChr, nullptr,
                               &fresh_length, nullptr, 0, nullptr, 0),
                kSuccess);
    }
    ASSERT_EQ(OCIStmtExecute(c.svc, stmt, c.err, 0, 0, nullptr, nullptr, 0), kSuccess)
        << c.ErrorText();
    char name[16];
    uint32_t length = 0;
    void* define = nullptr;
    ASSERT_EQ(OCIDefineByPos2(stmt, &define, c.err, 1, name, sizeof name, kSqltChr, nullptr,
                              &length, nullptr, 0),
              kSuccess);
    ASSERT_EQ(OCIStmtFetch2(stmt, c.err, 1, kFetchNext, 0, 0), kSuccess) << c.ErrorText();
    EXPECT_EQ(std::string(name, length), "two") << name_first;
    OCIStmtRelease(stmt, c.err, nullptr, 0, 0);
  }
}

}  // namespace
}  // namespace oracle_standin
