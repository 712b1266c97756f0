// Speed of the stand-in per executed statement, in the driver's call sequence (prepare, bind,
// execute, fetch, release), from 1 and 16 threads with one connection each: the engine's
// benchmarks run 16 callers at once, and the stand-in must not be what they measure.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "tools/oracle_standin/oci_constants.h"
#include "tools/oracle_standin/oci_standin.h"
#include "tools/oracle_standin/standin_client.h"

namespace oracle_standin {
namespace {

// A client with the benchmark's own lean statement loop (one integer define, no text rows).
struct Connection : StandinClient {
  bool Open() { return Connect("system", "manager", "bench:1521/ORCL") == kSuccess; }

  // Returns whether prepare and execute succeeded. Rows are fetched and dropped, so the time
  // measured is that of the calls and not of building text.
  bool Run(const std::string& sql, bool query, const char* bind) {
    void* stmt = nullptr;
    if (OCIStmtPrepare2(svc, &stmt, err, reinterpret_cast<const unsigned char*>(sql.data()),
                        static_cast<uint32_t>(sql.size()), nullptr, 0, kNtvSyntax, 0) != kSuccess) {
      return false;
    }
    if (bind) {
      void* b = nullptr;
      OCIBindByPos(stmt, &b, err, 1, const_cast<char*>(bind),
                   static_cast<int32_t>(std::char_traits<char>::length(bind)), kSqltChr, nullptr,
                   nullptr, nullptr, 0, nullptr, 0);
    }
    // In OCI the count is 0 for a query, which then runs without fetching rows, and 1 for other
    // statements, which run once per count.
    bool ok = OCIStmtExecute(svc, stmt, err, query ? 0 : 1, 0, nullptr, nullptr, 0) == kSuccess;
    if (ok && query) {
      int64_t value = 0;
      int16_t ind = 0;
      void* d = nullptr;
      OCIDefineByPos(stmt, &d, err, 1, &value, sizeof(value), kSqltInt, &ind, nullptr, nullptr, 0);
      while (OCIStmtFetch2(stmt, err, 1, kFetchNext, 0, 0) == kSuccess) {
      }
    }
    // Released after a failed execute too; otherwise every failing run would leave a statement
    // handle behind.
    OCIStmtRelease(stmt, err, nullptr, 0, 0);
    return ok;
  }
};

void Setup(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  setenv("ORACLE_STANDIN_ENABLE", "1", 1);
  unsetenv("ORACLE_STANDIN_STATE");
  standin_reset(R"({"admin": {"username": "SYSTEM", "password": "manager"}})");
  Connection c;
  if (c.Open()) {
    c.Run("CREATE TABLE bench (id NUMBER, name VARCHAR2(30))", false, nullptr);
    c.Close();
  }
}

void BM_SelectFromDual(benchmark::State& state) {
  Connection c;
  if (!c.Open()) return state.SkipWithError("cannot connect");
  for (auto _ : state) {
    // Returning from inside the loop is fine for the connection, because the destructor of the
    // client closes it.
    if (!c.Run("SELECT 1 FROM DUAL", true, nullptr)) return state.SkipWithError("failed");
  }
  c.Close();
}
// With 16 threads, wall time shows waiting on shared locks, which CPU time would hide.
BENCHMARK(BM_SelectFromDual)->Setup(Setup)->Threads(1)->Threads(16)->UseRealTime();

void BM_SessionLookup(benchmark::State& state) {
  Connection c;
  if (!c.Open()) return state.SkipWithError("cannot connect");
  for (auto _ : state) {
    // The bind is lower case on purpose: UPPER turns it into SYSTEM, the name the administrator
    // has in the state.
    if (!c.Run("SELECT sid FROM gv$session WHERE username = UPPER(:1)", true, "system")) {
      return state.SkipWithError("failed");
    }
  }
  c.Close();
}
BENCHMARK(BM_SessionLookup)->Setup(Setup)->Threads(1)->Threads(16)->UseRealTime();

void BM_InsertAndRollback(benchmark::State& state) {
  Connection c;
  if (!c.Open()) return state.SkipWithError("cannot connect");
  for (auto _ : state) {
    if (!c.Run("INSERT INTO bench VALUES (1, :1)", false, "name")) {
      return state.SkipWithError("failed");
    }
    // The rollback is part of the measured time and keeps the table from growing, so late
    // iterations cost the same as early ones.
    OCITransRollback(c.svc, c.err, 0);
  }
  c.Close();
}
BENCHMARK(BM_InsertAndRollback)->Setup(Setup)->Threads(1)->Threads(16)->UseRealTime();

// Sets the password it already has, so the other threads and later connections can still log in.
// All threads change the same account, which makes this the case with the most contention on one
// record.
void BM_AlterUserPassword(benchmark::State& state) {
  Connection c;
  if (!c.Open()) return state.SkipWithError("cannot connect");
  for (auto _ : state) {
    if (!c.Run("ALTER USER system IDENTIFIED BY \"manager\"", false, nullptr)) {
      return state.SkipWithError("failed");
    }
  }
  c.Close();
}
BENCHMARK(BM_AlterUserPassword)->Setup(Setup)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace
}  // namespace oracle_standin

BENCHMARK_MAIN();
