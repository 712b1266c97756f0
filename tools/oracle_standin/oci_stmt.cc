// Statement entry points: prepare and release, binds and defines (dynamic ones included),
// execute, implicit results, fetch and describe.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

#include "tools/oracle_standin/buffer_values.h"
#include "tools/oracle_standin/oci_internal.h"
#include "tools/oracle_standin/oci_standin.h"
#include "tools/oracle_standin/stuck_services.h"

using namespace oracle_standin;  // NOLINT: the exported functions live in the global namespace

namespace {

std::string Upper(std::string s) {
  // toupper is defined only for EOF and values that fit an unsigned char, so a byte above 127 must
  // not reach it as a negative char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The bind positions (0-based) a bind by `position` (from 1) or by `name` fills.
std::set<int> BindSlots(const Plan& plan, uint32_t position, const std::string& name) {
  // Positions count from 1 and slots from 0, so position 3 fills slot 2. A named bind carries
  // position 0, which is why the name decides which branch is taken.
  if (name.empty()) return {static_cast<int>(position) - 1};
  std::set<int> slots;
  for (size_t i = 0; i < plan.placeholders.size(); ++i) {
    // One name may stand at several places in the text. With placeholders A, B, A and slot_of 0,
    // 1, 2 the name A gives {0, 2}; with slot_of 0, 1, 0 it gives {0}. A name that matches nothing
    // gives an empty set.
    if (plan.placeholders[i] == name) slots.insert(plan.slot_of[i]);
  }
  return slots;
}

// Binds and defines share their checks and their handle; `list` is the statement's binds or
// defines.
int32_t AddBuffer(const char* call, uint32_t type, void* stmtp, void** handlep, void* errhp,
                  uint32_t position, std::string name, void* valuep, int64_t value_sz, uint16_t dty,
                  void* indp, void* lenp, bool len32, uint16_t* rcodep, uint32_t maxarr_len,
                  uint32_t* curelep, uint32_t mode) {
  // Both lookups run before the test, so err is known to be valid wherever Fail is used below. The
  // checks come before any change to the list, which means a refused call leaves the earlier binds
  // and defines as they were.
  auto* stmt = Find<StmtHandle>(stmtp, kHtypeStmt, call);
  auto* err = Find<ErrorHandle>(errhp, kHtypeError, call);
  if (!stmt || !err) return kInvalidHandle;
  if (!handlep) {
    RecordMisuse(std::string(call) + ": NULL handle pointer");
    return kInvalidHandle;
  }
  // Binds and defines each accept one mode flag, and any other bit ends in ORA-24300. Array binds
  // (maxarr_len or curelep) are refused the same way, so one bind handle stands for one value.
  const uint32_t known_modes = type == kHtypeBind ? kBindClientLayerFlag : kDefineDynamicFetch;
  if ((mode & ~known_modes) || maxarr_len != 0 || curelep) return Fail(err, Ora(24300));
  // Named binds arrive here with position 0, so zero is an error only when there is no name
  // either. Defines have no name, which means their stored position is at least 1, and FetchRows
  // relies on that when it subtracts 1.
  if (position == 0 && name.empty()) return Fail(err, Ora(type == kHtypeBind ? 1036 : 1007));
  // A dynamic define has no buffer of its own: OCIDefineDynamic's callback hands them out.
  const bool dynamic = (mode & kDefineDynamicFetch) != 0;
  if (dynamic && dty != kSqltChr) return Fail(err, Ora(1460));
  // The 64-bit size of the "2" entry points is still held to the int32_t range. A NULL buffer
  // passes this test only with size 0.
  if (!dynamic && (value_sz < 0 || value_sz > std::numeric_limits<int32_t>::max() ||
                   (valuep == nullptr && value_sz != 0) ||
                   !SupportedBufferType(dty, value_sz, type == kHtypeBind))) {
    // A NULL-only bind may have no buffer at all.
    bool null_only = type == kHtypeBind && valuep == nullptr && value_sz == 0 && indp;
    if (!null_only) return Fail(err, Ora(1460));
  }
  auto& list = type == kHtypeBind ? stmt->binds : stmt->defines;
  // *handlep is only compared by address with the handles of this statement and is not
  // dereferenced. A match is reused in place; another value, such as one from a different
  // statement, leads to a new handle that overwrites it.
  BufferHandle* h = nullptr;
  if (*handlep) {
    for (auto* existing : list) {
      if (existing == *handlep) h = existing;
    }
  }
  // A new bind or define replaces those of the same column or placeholder.
  const Plan* plan = stmt->parsed.plan ? &*stmt->parsed.plan : nullptr;
  // Slots are known only when the text parsed into a plan. Without one, and for defines, the set
  // stays empty and the loop below matches on equal position and name alone.
  const std::set<int> slots =
      type == kHtypeBind && plan ? BindSlots(*plan, position, name) : std::set<int>{};
  // The handle being reused is skipped, since it is about to be refilled. Others go if they share
  // a slot even when they were bound differently: if A fills slot 0, binding position 1 replaces
  // an earlier bind by the name A. Without this, two binds could compete for one slot and
  // CollectBinds would keep whichever came later in the list.
  for (auto it = list.begin(); it != list.end();) {
    bool same = *it != h && (*it)->position == position && (*it)->name == name;
    if (!same && *it != h && !slots.empty()) {
      for (int slot : BindSlots(*plan, (*it)->position, (*it)->name)) same |= slots.count(slot) > 0;
    }
    if (same) {
      DestroyHandle(*it);
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  if (!h) {
    auto fresh = std::make_unique<BufferHandle>();
    fresh->type = type;
    fresh->env = stmt->env;
    fresh->stmt = stmt;
    // RegisterHandle takes over the unique_ptr, and the statement's list keeps only the raw
    // pointer. A handle must therefore leave the list when it is destroyed, as the loop above
    // does.
    h = static_cast<BufferHandle*>(RegisterHandle(std::move(fresh)));
    list.push_back(h);
  }
  // Only addresses are stored. Binds are read when CollectBinds runs during execute, and defines
  // are written when FetchRows runs, so the caller's buffers must stay valid until then, and a
  // value changed between bind and execute is the one that counts.
  h->position = position;
  h->name = std::move(name);
  h->value = valuep;
  h->size = value_sz;
  h->dty = dty;
  h->indicator = static_cast<int16_t*>(indp);
  h->length = lenp;
  h->length32 = len32;
  h->rcode = rcodep;
  h->dynamic = dynamic;
  // Reusing a define handle drops its callback, so OCIDefineDynamic has to be called again after
  // each dynamic define. Until then FetchRows answers ORA-24343.
  h->callback = nullptr;
  h->dynamic_context = nullptr;
  *handlep = h;
  return kSuccess;
}

// The placeholder a bind by name names, without its colon and in upper case; empty for none.
std::string PlaceholderName(const unsigned char* placeholder, int32_t length) {
  std::string name;
  // A length of zero or less counts as no name; the text is not scanned for a terminator. ":id"
  // with length 3 and "id" with length 2 both become "ID", while ":" alone becomes empty and is
  // refused by AddNamedBind.
  if (placeholder && length > 0) {
    name.assign(reinterpret_cast<const char*>(placeholder), static_cast<size_t>(length));
  }
  if (!name.empty() && name[0] == ':') name.erase(0, 1);
  return Upper(name);
}

// A bind by the placeholder's name; ORA-01036 when it names none.
int32_t AddNamedBind(const char* call, void* stmtp, void** bindp, void* errhp,
                     const unsigned char* placeholder, int32_t placeh_len, void* valuep,
                     int64_t value_sz, uint16_t dty, void* indp, void* alenp, bool len32,
                     uint16_t* rcodep, uint32_t maxarr_len, uint32_t* curelep, uint32_t mode) {
  std::string name = PlaceholderName(placeholder, placeh_len);
  if (name.empty()) {
    // AddBuffer is not reached on this path, so the error handle has to be looked up here before
    // an error can be stored in it.
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, call);
    return err ? Fail(err, Ora(1036)) : kInvalidHandle;
  }
  return AddBuffer(call, kHtypeBind, stmtp, bindp, errhp, 0, std::move(name), valuep, value_sz, dty,
                   indp, alenp, len32, rcodep, maxarr_len, curelep, mode);
}

// Delivers up to `nrows` rows into the defines; OCI_NO_DATA when the rows ran out first.
int32_t FetchRows(StmtHandle* stmt, ErrorHandle* err, uint32_t nrows) {
  const auto& rows = stmt->result.rows.rows;
  const size_t columns = stmt->result.rows.columns.size();
  // All defines are checked before the first row is written, so a wrong column number or a missing
  // callback leaves the buffers and the fetch position untouched.
  for (auto* d : stmt->defines) {
    if (d->position > columns) return Fail(err, Ora(1007));
    if (d->dynamic && !d->callback) return Fail(err, Ora(24343));
  }
  // The row number passed to WriteDefine restarts at 0 with each call, while fetch_pos continues
  // through the result. With 5 rows fetched 2 at a time, the third call writes result row 4 as row
  // 0 of the buffers.
  uint32_t delivered = 0;
  bool truncated = false;
  while (delivered < nrows && stmt->fetch_pos < rows.size()) {
    const auto& row = rows[stmt->fetch_pos];
    for (auto* d : stmt->defines) {
      if (auto e = WriteDefine(d, delivered, row[d->position - 1], &truncated)) {
        // Only whole rows are counted. fetch_pos still points at the row that failed, because it
        // moves on only after all defines of that row were written.
        stmt->rows_fetched = delivered;
        return Fail(err, *e);
      }
    }
    ++stmt->fetch_pos;
    ++delivered;
  }
  stmt->rows_fetched = delivered;
  stmt->row_count += delivered;
  // Reaching the last row exactly is still a success. Five rows fetched by 5 return success first
  // and no data with 0 rows next; fetched by 2 they give 2, 2, and then 1 row together with no
  // data. A short fetch closes the cursor, after which OCIStmtFetch2 answers ORA-01002. The
  // truncation warning is given only when the full count was delivered.
  if (delivered < nrows) {
    stmt->cursor_open = false;
    return kNoData;
  }
  if (truncated) return Warn(err, Ora(1406));
  return kSuccess;
}

// The statement's SQL_ID: 13 characters of digits and lower-case letters, from a hash of its
// text (the same text always has the same id).
std::string SqlId(const std::string& text) {
  static constexpr char kDigits[] = "0123456789abcdfghjkmnpqrstuvwxyz";
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  std::string id(13, '0');
  // Each character takes 5 bits, filled from the right, so the lowest bits of the hash pick the
  // last character: 31 gives 'z'. Thirteen characters would need 65 bits and the hash has 64, so
  // the first character gets only the top 4 and lies between '0' and 'g'.
  for (int i = 12; i >= 0; --i, h >>= 5) id[static_cast<size_t>(i)] = kDigits[h & 31];
  return id;
}

// The values bound to the statement, by bind position.
MaybeError CollectBinds(StmtHandle* stmt, const Plan& plan,
                        std::vector<std::optional<Value>>* out) {
  // A slot that no bind fills stays nullopt, which keeps "not bound" apart from a bound NULL. It
  // is not reported here; the vector goes on to ExecuteCall with the gap in it.
  out->assign(static_cast<size_t>(plan.slot_count), std::nullopt);
  for (auto* b : stmt->binds) {
    Value v;
    if (auto e = ReadBind(stmt->env, b, &v)) return e;
    // AddBuffer accepts names and positions without comparing them with the plan, so one that does
    // not exist in the statement is found only here, at execute. The name comparison is exact,
    // which is why PlaceholderName converts to upper case first.
    if (!b->name.empty()) {
      bool found = false;
      for (size_t i = 0; i < plan.placeholders.size(); ++i) {
        if (plan.placeholders[i] == b->name) {
          (*out)[static_cast<size_t>(plan.slot_of[i])] = v;
          found = true;
        }
      }
      if (!found) return Ora(1036);
      continue;
    }
    // Position 0 cannot get here, because only named binds have it and they were handled above.
    // That keeps the index below from wrapping around.
    if (b->position > out->size()) return Ora(1036);
    (*out)[b->position - 1] = v;
  }
  return std::nullopt;
}

}  // namespace

STANDIN_EXPORT int32_t OCIStmtPrepare2(void* svchp, void** stmtp, void* errhp,
                                       const unsigned char* stmt, uint32_t stmt_len,
                                       const unsigned char* key, uint32_t key_len,
                                       uint32_t language, uint32_t mode) {
  return Guard("OCIStmtPrepare2", [&]() -> int32_t {
    auto* svc = Find<SvcCtxHandle>(svchp, kHtypeSvcCtx, "OCIStmtPrepare2");
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCIStmtPrepare2");
    if (!svc || !err) return kInvalidHandle;
    if (!stmtp) {
      RecordMisuse("OCIStmtPrepare2: NULL stmtp");
      return kInvalidHandle;
    }
    if (!stmt || stmt_len == 0) return Fail(err, Ora(24373));
    if (language != kNtvSyntax && language != kV7Syntax && language != kV8Syntax) {
      return Fail(err, Ora(24300));
    }
    if (mode & ~(kPrep2CacheSearchOnly | kPrep2GetSqlId)) return Fail(err, Ora(24300));
    const bool want_sql_id = (mode & kPrep2GetSqlId) != 0;
    // The text is converted before the cache is searched, since cached statements hold converted
    // text and the two are compared byte for byte.
    std::string text =
        ToClientCharset(svc->env, std::string(reinterpret_cast<const char*>(stmt), stmt_len));
    // A statement released into the cache comes back for the same text, binds and all.
    for (auto it = svc->cache.begin(); it != svc->cache.end(); ++it) {
      // Only the text decides a match, and key is not consulted. "select 1 from dual" does not
      // find "SELECT 1 FROM dual", because case and spacing count.
      if ((*it)->text != text) continue;
      StmtHandle* cached = *it;
      // Taking the statement out of the cache gives it to one caller at a time. A second prepare
      // of the same text while the first is still in use therefore builds a statement of its own.
      svc->cache.erase(it);
      cached->library_owned = false;
      // The binds survive, but the results of the last run must not: with these flags cleared,
      // fetch and OCIParamGet answer ORA-24338 until the statement is executed or described again.
      cached->executed = cached->described = cached->cursor_open = false;
      cached->want_sql_id = want_sql_id;
      *stmtp = cached;
      return kSuccess;
    }
    // A cache-only search fails here, after the loop, so that a hit still succeeds in that mode.
    if (mode & kPrep2CacheSearchOnly) return Fail(err, Ora(24431));
    auto h = std::make_unique<StmtHandle>();
    h->type = kHtypeStmt;
    h->env = svc->env;
    h->from_prepare2 = true;
    h->svc = svc;
    // Whether the statement may be cached is fixed now, from the size at prepare time.
    // OCIStmtRelease looks at this flag and also at the size in force at release.
    h->cache_enabled = svc->stmt_cache_size > 0;
    h->prepared = true;
    h->want_sql_id = want_sql_id;
    h->text = std::move(text);
    // This must read h->text, because the local text has just been moved from.
    h->upper_text = Upper(h->text);
    // Preparing is local: a bad text is reported when the statement is executed.
    h->parsed = ParseStatement(h->text);
    // The type is set even for a text that did not parse, by classifying the text itself, so a
    // caller can ask for it before execute reports the error.
    h->stmt_type = h->parsed.plan ? h->parsed.plan->stmt.oci_type : ClassifyStatement(h->text);
    *stmtp = RegisterHandle(std::move(h));
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCIStmtRelease(void* stmtp, void* errhp, const unsigned char* key,
                                      uint32_t key_len, uint32_t mode) {
  return Guard("OCIStmtRelease", [&]() -> int32_t {
    auto* stmt = Find<StmtHandle>(stmtp, kHtypeStmt, "OCIStmtRelease");
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCIStmtRelease");
    if (!stmt || !err) return kInvalidHandle;
    if (!stmt->from_prepare2) {
      RecordMisuse("OCIStmtRelease: the statement was not prepared with OCIStmtPrepare2");
      return kInvalidHandle;
    }
    if (mode != 0 && mode != kStrlsCacheDelete) return Fail(err, Ora(24300));
    // Deleting from the cache makes sense only for a statement that was prepared with caching on;
    // otherwise the mode is refused and the statement stays alive.
    if (mode == kStrlsCacheDelete && !stmt->cache_enabled) return Fail(err, Ora(24300));
    SvcCtxHandle* svc = stmt->svc;
    // The order of these tests matters. The statement holds a plain pointer to its service
    // context, which may have been freed meanwhile, so FindHandle must confirm it before
    // stmt_cache_size is read. When there is no cache to return to, the statement is destroyed.
    if (mode == kStrlsCacheDelete || !stmt->cache_enabled || !svc ||
        !FindHandle(svc, kHtypeSvcCtx, "OCIStmtRelease") || svc->stmt_cache_size == 0) {
      DestroyStatement(stmt);
      return kSuccess;
    }
    // Kept for the next prepare of its text; the oldest goes when the cache is full.
    stmt->library_owned = true;
    svc->cache.push_back(stmt);
    // The list runs from oldest to newest release. With size 2 and A, B cached, releasing C
    // destroys A and leaves B, C. The size is at least 1 here, so the statement just released is
    // not the one removed.
    while (svc->cache.size() > svc->stmt_cache_size) {
      DestroyStatement(svc->cache.front());
      svc->cache.erase(svc->cache.begin());
    }
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCIBindByPos(void* stmtp, void** bindp, void* errhp, uint32_t position,
                                    void* valuep, int32_t value_sz, uint16_t dty, void* indp,
                                    uint16_t* alenp, uint16_t* rcodep, uint32_t maxarr_len,
                                    uint32_t* curelep, uint32_t mode) {
  return Guard("OCIBindByPos", [&] {
    // The false argument says that alenp points to 16-bit lengths. Together with the 32-bit
    // value_sz this is what separates this call from OCIBindByPos2.
    return AddBuffer("OCIBindByPos", kHtypeBind, stmtp, bindp, errhp, position, "", valuep,
                     value_sz, dty, indp, alenp, false, rcodep, maxarr_len, curelep, mode);
  });
}

STANDIN_EXPORT int32_t OCIBindByPos2(void* stmtp, void** bindp, void* errhp, uint32_t position,
                                     void* valuep, int64_t value_sz, uint16_t dty, void* indp,
                                     uint32_t* alenp, uint16_t* rcodep, uint32_t maxarr_len,
                                     uint32_t* curelep, uint32_t mode) {
  return Guard("OCIBindByPos2", [&] {
    // Here alenp points to 32-bit lengths, hence true; AddBuffer keeps the pointer untyped and
    // needs this flag to record its width.
    return AddBuffer("OCIBindByPos2", kHtypeBind, stmtp, bindp, errhp, position, "", valuep,
                     value_sz, dty, indp, alenp, true, rcodep, maxarr_len, curelep, mode);
  });
}

STANDIN_EXPORT int32_t OCIBindByName(void* stmtp, void** bindp, void* errhp,
                                     const unsigned char* placeholder, int32_t placeh_len,
                                     void* valuep, int32_t value_sz, uint16_t dty, void* indp,
                                     uint16_t* alenp, uint16_t* rcodep, uint32_t maxarr_len,
                                     uint32_t* curelep, uint32_t mode) {
  return Guard("OCIBindByName", [&] {
    // The colon, the case and an empty name are dealt with in AddNamedBind, which then takes the
    // same path as a bind by position, with position 0.
    return AddNamedBind("OCIBindByName", stmtp, bindp, errhp, placeholder, placeh_len, valuep,
                        value_sz, dty, indp, alenp, false, rcodep, maxarr_len, curelep, mode);
  });
}

STANDIN_EXPORT int32_t OCIBindByName2(void* stmtp, void** bindp, void* errhp,
                                      const unsigned char* placeholder, int32_t placeh_len,
                                      void* valuep, int64_t value_sz, uint16_t dty, void* indp,
                                      uint32_t* alenp, uint16_t* rcodep, uint32_t maxarr_len,
                                      uint32_t* curelep, uint32_t mode) {
  return Guard("OCIBindByName2", [&] {
    // As in OCIBindByPos2, true marks the lengths as 32 bits wide.
    return AddNamedBind("OCIBindByName2", stmtp, bindp, errhp, placeholder, placeh_len, valuep,
                        value_sz, dty, indp, alenp, true, rcodep, maxarr_len, curelep, mode);
  });
}

STANDIN_EXPORT int32_t OCIDefineByPos(void* stmtp, void** defnp, void* errhp, uint32_t position,
                                      void* valuep, int32_t value_sz, uint16_t dty, void* indp,
                                      uint16_t* rlenp, uint16_t* rcodep, uint32_t mode) {
  return Guard("OCIDefineByPos", [&] {
    // Defines have no array arguments, so 0 and nullptr are passed to satisfy the array check in
    // AddBuffer.
    return AddBuffer("OCIDefineByPos", kHtypeDefine, stmtp, defnp, errhp, position, "", valuep,
                     value_sz, dty, indp, rlenp, false, rcodep, 0, nullptr, mode);
  });
}

STANDIN_EXPORT int32_t OCIDefineByPos2(void* stmtp, void** defnp, void* errhp, uint32_t position,
                                       void* valuep, int64_t value_sz, uint16_t dty, void* indp,
                                       uint32_t* rlenp, uint16_t* rcodep, uint32_t mode) {
  return Guard("OCIDefineByPos2", [&] {
    return AddBuffer("OCIDefineByPos2", kHtypeDefine, stmtp, defnp, errhp, position, "", valuep,
                     value_sz, dty, indp, rlenp, true, rcodep, 0, nullptr, mode);
  });
}

STANDIN_EXPORT int32_t OCIDefineDynamic(void* defnp, void* errhp, void* octxp,
                                        DynamicDefineCallback ocbfp) {
  return Guard("OCIDefineDynamic", [&]() -> int32_t {
    auto* define = Find<BufferHandle>(defnp, kHtypeDefine, "OCIDefineDynamic");
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCIDefineDynamic");
    if (!define || !err) return kInvalidHandle;
    // Only a define made with OCI_DYNAMIC_FETCH takes its buffers from a callback.
    if (!define->dynamic || !ocbfp) return Fail(err, Ora(24300));
    // The callback has to be in place before rows are delivered, and that can already happen
    // inside OCIStmtExecute when iters is above 0 for a query.
    define->callback = ocbfp;
    define->dynamic_context = octxp;
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCIStmtExecute(void* svchp, void* stmtp, void* errhp, uint32_t iters,
                                      uint32_t rowoff, const void* snap_in, void* snap_out,
                                      uint32_t mode) {
  return Guard("OCIStmtExecute", [&]() -> int32_t {
    auto* svc = Find<SvcCtxHandle>(svchp, kHtypeSvcCtx, "OCIStmtExecute");
    auto* stmt = Find<StmtHandle>(stmtp, kHtypeStmt, "OCIStmtExecute");
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCIStmtExecute");
    if (!svc || !stmt || !err) return kInvalidHandle;
    // The old state is cleared before the remaining checks, so a failed execute does not leave the
    // previous result open to fetch or describe.
    stmt->executed = false;
    stmt->described = false;
    stmt->cursor_open = false;
    stmt->row_count = 0;
    stmt->rows_fetched = 0;
    stmt->sql_id.clear();
    // Parameter handles from OCIParamGet describe the previous result and end here; a caller must
    // get them again after each execute.
    for (auto* p : stmt->params) DestroyHandle(p);
    stmt->params.clear();
    if (!stmt->prepared) return Fail(err, Ora(24337));
    constexpr uint32_t kKnown = kExecBatchMode | kExecExactFetch | kExecDescribeOnly |
                                kExecCommitOnSuccess | kExecBatchErrors | kExecParseOnly;
    if ((mode & ~kKnown) || rowoff != 0 || snap_in || snap_out) return Fail(err, Ora(24300));
    std::shared_ptr<Connection> conn;
    if (auto e = ConnectionOf(svc, true, &conn)) return Fail(err, *e);
    if (!stmt->parsed.plan) {
      // The parse happened in prepare, and its error and offset were kept until now. Nothing has
      // been sent to the connection at this point.
      stmt->parse_error_offset = static_cast<uint16_t>(stmt->parsed.error_offset);
      return Fail(err, stmt->parsed.error);
    }
    const Plan& plan = *stmt->parsed.plan;
    bool query = plan.stmt.kind == Statement::Kind::kSelect;
    // For a query, iters is the number of rows to fetch at once and may be 0. For other statements
    // it is an execution count, so 0 is an error, even when only parsing was asked for.
    if (!query && iters == 0) return Fail(err, Ora(24333));
    // Describing runs nothing but a query; parsing alone runs nothing.
    if ((mode & kExecParseOnly) || ((mode & kExecDescribeOnly) && !query)) return kSuccess;
    std::vector<std::optional<Value>> binds;
    // Binds are read before the call starts, so a bad bind returns without StartCall or EndCall
    // having run.
    if (auto e = CollectBinds(stmt, plan, &binds)) return Fail(err, *e);

    conn->StartCall(svc->call_timeout);
    // The destructor ends the call on each way out below, including errors and the fetch at the
    // end. A return added later needs no EndCall of its own.
    struct EndCall {
      Connection* c;
      ~EndCall() { c->EndCall(); }
    } end_call{conn.get()};
    ExecResult result;
    if (auto e = ExecuteCall(*conn, plan, stmt->upper_text, binds, &result)) {
      // A block stopped by a SELECT INTO that found no row ends in "no data", not in an
      // error; the record says why.
      if (e->code == 1403) {
        err->records.Set(*e);
        return kNoData;
      }
      return Fail(err, *e);
    }
    // The commit is reached only after ExecuteCall succeeded, and it comes before the first fetch,
    // so a fetch error further down does not undo it.
    if (mode & kExecCommitOnSuccess) conn->Commit();
    if (stmt->want_sql_id) stmt->sql_id = SqlId(stmt->text);
    stmt->result = std::move(result);
    stmt->fetch_pos = 0;
    // Describing a query runs it, then keeps the columns and drops the rows. Since executed stays
    // false, OCIParamGet works afterwards while OCIStmtFetch2 answers ORA-24338.
    if (mode & kExecDescribeOnly) {
      stmt->described = true;
      stmt->result.rows.rows.clear();
      return kSuccess;
    }
    stmt->executed = true;
    if (!query) {
      stmt->row_count = stmt->result.row_count;
      return kSuccess;
    }
    stmt->cursor_open = true;
    // Fewer rows than iters makes the execute itself return no data. With iters 1 and an empty
    // result the statement still counts as executed, and its columns can be described.
    if (iters > 0) return FetchRows(stmt, err, iters);
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCIStmtFetch2(void* stmtp, void* errhp, uint32_t nrows, uint16_t orientation,
                                     int32_t scroll_offset, uint32_t mode) {
  return Guard("OCIStmtFetch2", [&]() -> int32_t {
    auto* stmt = Find<StmtHandle>(stmtp, kHtypeStmt, "OCIStmtFetch2");
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCIStmtFetch2");
    if (!stmt || !err) return kInvalidHandle;
    if (!stmt->executed) return Fail(err, Ora(24338));
    // Statements that are not queries have no cursor, so fetching from one is ORA-01002, the same
    // answer as for a cursor that is already closed.
    if (!stmt->result.is_query) return Fail(err, Ora(1002));
    if ((orientation != kFetchNext && orientation != 0x1) || scroll_offset != 0 || mode != 0) {
      return Fail(err, Ora(24391));
    }
    // Asking for 0 rows cancels the cursor. The test stands before the check for an open cursor,
    // so cancelling again, or after the rows ran out, succeeds too.
    if (nrows == 0) {
      stmt->cursor_open = false;
      return kSuccess;
    }
    if (!stmt->cursor_open) return Fail(err, Ora(1002));
    return FetchRows(stmt, err, nrows);
  });
}

STANDIN_EXPORT int32_t OCIStmtGetNextResult(void* stmtp, void* errhp, void** result,
                                            uint32_t* rtype, uint32_t mode) {
  return Guard("OCIStmtGetNextResult", [&]() -> int32_t {
    auto* stmt = Find<StmtHandle>(stmtp, kHtypeStmt, "OCIStmtGetNextResult");
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCIStmtGetNextResult");
    if (!stmt || !err) return kInvalidHandle;
    if (!result || !rtype) {
      RecordMisuse("OCIStmtGetNextResult: NULL result or rtype");
      return kInvalidHandle;
    }
    if (mode != 0) return Fail(err, Ora(24300));
    // Calling before execute is an error, not "no data", so a caller can tell a wrong order of
    // calls from a statement without further results.
    if (!stmt->executed) return Fail(err, Ora(24338));
    // No block here returns result sets implicitly: there is never a next one.
    *result = nullptr;
    return kNoData;
  });
}

STANDIN_EXPORT int32_t OCIParamGet(const void* hndlp, uint32_t htype, void* errhp, void** parmdpp,
                                   uint32_t pos) {
  return Guard("OCIParamGet", [&]() -> int32_t {
    if (htype != kHtypeStmt) {
      RecordMisuse("OCIParamGet: only statement handles are described");
      return kInvalidHandle;
    }
    auto* stmt = Find<StmtHandle>(hndlp, kHtypeStmt, "OCIParamGet");
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCIParamGet");
    if (!stmt || !err) return kInvalidHandle;
    if (!parmdpp) {
      RecordMisuse("OCIParamGet: NULL parmdpp");
      return kInvalidHandle;
    }
    // Either a full execute or a describe-only one provides the columns. The columns stay
    // available after the cursor is closed.
    if (!stmt->executed && !stmt->described) return Fail(err, Ora(24338));
    const auto& columns = stmt->result.rows.columns;
    // Columns count from 1, so for a query with 3 columns the valid values are 1 to 3. Callers can
    // loop upwards until ORA-24334.
    if (pos == 0 || pos > columns.size()) return Fail(err, Ora(24334));
    auto p = std::make_unique<ParamHandle>();
    p->type = kDtypeParam;
    p->env = stmt->env;
    p->stmt = stmt;
    p->index = pos - 1;
    p->column = columns[pos - 1];
    // Each call registers a new handle, even for a column asked for before. The statement
    // remembers it in params so that the next OCIStmtExecute can destroy it.
    auto* raw = static_cast<ParamHandle*>(RegisterHandle(std::move(p)));
    stmt->params.push_back(raw);
    *parmdpp = raw;
    return kSuccess;
  });
}
