// Statement entry points: prepare and release, binds and defines, execute, fetch and describe.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "tools/oracle_standin/oci_internal.h"
#include "tools/oracle_standin/oci_standin.h"

using namespace oracle_standin;  // NOLINT: the exported functions live in the global namespace

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// As a client in a 7-bit character set would send it: bytes it cannot represent become '?'.
std::string ToClientCharset(const EnvHandle* env, std::string s) {
  if (env->charset == kCharsetUs7Ascii) {
    for (char& c : s) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
  }
  return s;
}

bool IntegerSize(int64_t n) { return n == 1 || n == 2 || n == 4 || n == 8; }

bool SupportedType(uint16_t dty, int64_t size) {
  switch (dty) {
    case kSqltChr:
    case kSqltStr:
    case kSqltAfc:
    case kSqltAvc:
    case kSqltBin:
      return size >= 0;  // a zero-length text is NULL
    case kSqltDat:
      return size == 7;
    case kSqltInt:
    case kSqltUin:
      return IntegerSize(size);
    case kSqltFlt:
      return size == 4 || size == 8;
    case kSqltBdouble:
    case kSqltIbdouble:
      return size == 8;
    default:
      return false;
  }
}

// Binds and defines share their checks and their handle; `list` is the statement's binds or
// defines.
int32_t AddBuffer(const char* call, uint32_t type, void* stmtp, void** handlep, void* errhp,
                  uint32_t position, std::string name, void* valuep, int64_t value_sz, uint16_t dty,
                  void* indp, void* lenp, bool len32, uint16_t* rcodep, uint32_t maxarr_len,
                  uint32_t* curelep, uint32_t mode) {
  auto* stmt = Find<StmtHandle>(stmtp, kHtypeStmt, call);
  auto* err = Find<ErrorHandle>(errhp, kHtypeError, call);
  if (!stmt || !err) return kInvalidHandle;
  if (!handlep) {
    RecordMisuse(std::string(call) + ": NULL handle pointer");
    return kInvalidHandle;
  }
  if (mode != 0 || maxarr_len != 0 || curelep) return Fail(err, Ora(24300));
  if (position == 0 && name.empty()) return Fail(err, Ora(type == kHtypeBind ? 1036 : 1007));
  if (value_sz < 0 || value_sz > std::numeric_limits<int32_t>::max() ||
      (valuep == nullptr && value_sz != 0) || !SupportedType(dty, value_sz)) {
    // A NULL-only bind may have no buffer at all.
    bool null_only = type == kHtypeBind && valuep == nullptr && value_sz == 0 && indp;
    if (!null_only) return Fail(err, Ora(1460));
  }
  auto& list = type == kHtypeBind ? stmt->binds : stmt->defines;
  BufferHandle* h = nullptr;
  if (*handlep) {
    for (auto* existing : list) {
      if (existing == *handlep) h = existing;
    }
  }
  for (auto it = list.begin(); !h && it != list.end(); ++it) {
    if ((*it)->position == position && (*it)->name == name) {
      DestroyHandle(*it);
      list.erase(it);
      break;
    }
  }
  if (!h) {
    auto fresh = std::make_unique<BufferHandle>();
    fresh->type = type;
    fresh->env = stmt->env;
    fresh->stmt = stmt;
    h = static_cast<BufferHandle*>(RegisterHandle(std::move(fresh)));
    list.push_back(h);
  }
  h->position = position;
  h->name = std::move(name);
  h->value = valuep;
  h->size = value_sz;
  h->dty = dty;
  h->indicator = static_cast<int16_t*>(indp);
  h->length = lenp;
  h->length32 = len32;
  h->rcode = rcodep;
  *handlep = h;
  return kSuccess;
}

// The value a bind sends.
MaybeError ReadBind(const EnvHandle* env, const BufferHandle* b, Value* out) {
  if (b->indicator && *b->indicator == -1) {
    *out = Value::Null();
    return std::nullopt;
  }
  if (!b->value) {
    *out = Value::Null();
    return std::nullopt;
  }
  const char* p = static_cast<const char*>(b->value);
  int64_t n = b->size;
  switch (b->dty) {
    case kSqltChr:
    case kSqltAfc:
    case kSqltAvc: {
      if (b->length) {
        n = b->length32 ? *static_cast<uint32_t*>(b->length) : *static_cast<uint16_t*>(b->length);
        if (n > b->size) return Ora(1460);
      }
      *out = Value::Text(ToClientCharset(env, std::string(p, static_cast<size_t>(n))));
      return std::nullopt;
    }
    case kSqltStr:
      *out = Value::Text(ToClientCharset(env, std::string(p, strnlen(p, static_cast<size_t>(n)))));
      return std::nullopt;
    case kSqltBin: {
      if (b->length) {
        n = b->length32 ? *static_cast<uint32_t*>(b->length) : *static_cast<uint16_t*>(b->length);
        if (n > b->size) return Ora(1460);
      }
      *out = Value::Text(std::string(p, static_cast<size_t>(n)));
      return std::nullopt;
    }
    case kSqltDat: {
      const auto* d = reinterpret_cast<const unsigned char*>(p);
      char text[32];
      std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d",
                    (d[0] - 100) * 100 + (d[1] - 100), d[2], d[3], d[4] - 1, d[5] - 1, d[6] - 1);
      *out = Value::Text(text);
      return std::nullopt;
    }
    case kSqltInt: {
      int64_t v = 0;
      if (n == 1) {
        int8_t x;
        std::memcpy(&x, p, 1);
        v = x;
      }
      if (n == 2) {
        int16_t x;
        std::memcpy(&x, p, 2);
        v = x;
      }
      if (n == 4) {
        int32_t x;
        std::memcpy(&x, p, 4);
        v = x;
      }
      if (n == 8) {
        std::memcpy(&v, p, 8);
      }
      *out = Value::Int(v);
      return std::nullopt;
    }
    case kSqltUin: {
      uint64_t v = 0;
      if (n == 1) {
        uint8_t x;
        std::memcpy(&x, p, 1);
        v = x;
      }
      if (n == 2) {
        uint16_t x;
        std::memcpy(&x, p, 2);
        v = x;
      }
      if (n == 4) {
        uint32_t x;
        std::memcpy(&x, p, 4);
        v = x;
      }
      if (n == 8) {
        std::memcpy(&v, p, 8);
      }
      if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        *out = Value::Real(static_cast<double>(v));
      } else {
        *out = Value::Int(static_cast<int64_t>(v));
      }
      return std::nullopt;
    }
    default: {
      double d = 0;
      if (n == 4) {
        float f;
        std::memcpy(&f, p, 4);
        d = f;
      } else {
        std::memcpy(&d, p, 8);
      }
      *out = Value::Real(d);
      return std::nullopt;
    }
  }
}

void SetLength(BufferHandle* d, size_t row, uint64_t n) {
  if (!d->length) return;
  if (d->length32) {
    static_cast<uint32_t*>(d->length)[row] = static_cast<uint32_t>(n);
  } else {
    static_cast<uint16_t*>(d->length)[row] = static_cast<uint16_t>(std::min<uint64_t>(n, 65535));
  }
}

// Stores one fetched value into a define's buffers at array index `row`. Sets *truncated when
// a text did not fit.
MaybeError WriteDefine(BufferHandle* d, size_t row, const Value& v, bool* truncated) {
  char* dst = static_cast<char*>(d->value) + row * static_cast<size_t>(d->size);
  if (d->rcode) d->rcode[row] = 0;
  if (v.is_null()) {
    if (!d->indicator) return Ora(1405);
    d->indicator[row] = -1;
    SetLength(d, row, 0);
    if (d->rcode) d->rcode[row] = 1405;
    return std::nullopt;
  }
  if (d->indicator) d->indicator[row] = 0;
  switch (d->dty) {
    case kSqltDat: {
      // Oracle's 7-byte date: century and year (each + 100), month, day, hour, minute and
      // second (each + 1). Date columns hold "YYYY-MM-DD[ HH:MM:SS]" texts here.
      int y = 0, mo = 0, day = 0, h = 0, mi = 0, s = 0;
      std::string text = v.ToText();
      int fields = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &day, &h, &mi, &s);
      if ((fields != 3 && fields != 6) || y < 1 || y > 9999 || mo < 1 || mo > 12 || day < 1 ||
          day > 31 || h > 23 || mi > 59 || s > 59) {
        return Ora(1861);
      }
      unsigned char out[7] = {static_cast<unsigned char>(y / 100 + 100),
                              static_cast<unsigned char>(y % 100 + 100),
                              static_cast<unsigned char>(mo),
                              static_cast<unsigned char>(day),
                              static_cast<unsigned char>(h + 1),
                              static_cast<unsigned char>(mi + 1),
                              static_cast<unsigned char>(s + 1)};
      std::memcpy(dst, out, 7);
      SetLength(d, row, 7);
      return std::nullopt;
    }
    case kSqltBin:
    case kSqltChr:
    case kSqltAfc:
    case kSqltAvc:
    case kSqltStr: {
      std::string text = v.ToText();
      size_t room = static_cast<size_t>(d->size) - (d->dty == kSqltStr ? 1 : 0);
      size_t n = std::min(room, text.size());
      std::memcpy(dst, text.data(), n);
      if (d->dty == kSqltAfc) {
        std::memset(dst + n, ' ', room - n);
        n = room;
      }
      if (d->dty == kSqltStr) dst[n] = 0;
      SetLength(d, row, n);
      if (text.size() > room) {
        *truncated = true;
        if (d->indicator) {
          d->indicator[row] = text.size() > 32767 ? -2 : static_cast<int16_t>(text.size());
        }
        if (d->rcode) d->rcode[row] = 1406;
      }
      return std::nullopt;
    }
    case kSqltInt:
    case kSqltUin: {
      auto num = v.ToNumber();
      if (!num) return Ora(1722);
      double r = std::round(*num);
      bool is_signed = d->dty == kSqltInt;
      int bits = static_cast<int>(d->size) * 8;
      double lo = is_signed ? -std::ldexp(1.0, bits - 1) : 0;
      double hi = is_signed ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
      if (r < lo || r > hi) return Ora(1455);
      if (is_signed) {
        int64_t x = static_cast<int64_t>(r);
        if (d->size == 1) {
          int8_t y = static_cast<int8_t>(x);
          std::memcpy(dst, &y, 1);
        }
        if (d->size == 2) {
          int16_t y = static_cast<int16_t>(x);
          std::memcpy(dst, &y, 2);
        }
        if (d->size == 4) {
          int32_t y = static_cast<int32_t>(x);
          std::memcpy(dst, &y, 4);
        }
        if (d->size == 8) std::memcpy(dst, &x, 8);
      } else {
        uint64_t x = static_cast<uint64_t>(r);
        if (d->size == 1) {
          uint8_t y = static_cast<uint8_t>(x);
          std::memcpy(dst, &y, 1);
        }
        if (d->size == 2) {
          uint16_t y = static_cast<uint16_t>(x);
          std::memcpy(dst, &y, 2);
        }
        if (d->size == 4) {
          uint32_t y = static_cast<uint32_t>(x);
          std::memcpy(dst, &y, 4);
        }
        if (d->size == 8) std::memcpy(dst, &x, 8);
      }
      SetLength(d, row, static_cast<uint64_t>(d->size));
      return std::nullopt;
    }
    default: {
      auto num = v.ToNumber();
      if (!num) return Ora(1722);
      if (d->size == 4) {
        float f = static_cast<float>(*num);
        std::memcpy(dst, &f, 4);
      } else {
        std::memcpy(dst, &*num, 8);
      }
      SetLength(d, row, static_cast<uint64_t>(d->size));
      return std::nullopt;
    }
  }
}

// Delivers up to `nrows` rows into the defines; OCI_NO_DATA when the rows ran out first.
int32_t FetchRows(StmtHandle* stmt, ErrorHandle* err, uint32_t nrows) {
  const auto& rows = stmt->result.rows.rows;
  const size_t columns = stmt->result.rows.columns.size();
  for (auto* d : stmt->defines) {
    if (d->position > columns) return Fail(err, Ora(1007));
  }
  uint32_t delivered = 0;
  bool truncated = false;
  while (delivered < nrows && stmt->fetch_pos < rows.size()) {
    const auto& row = rows[stmt->fetch_pos];
    for (auto* d : stmt->defines) {
      if (auto e = WriteDefine(d, delivered, row[d->position - 1], &truncated)) {
        stmt->rows_fetched = delivered;
        return Fail(err, *e);
      }
    }
    ++stmt->fetch_pos;
    ++delivered;
  }
  stmt->rows_fetched = delivered;
  stmt->row_count += delivered;
  if (delivered < nrows) {
    stmt->cursor_open = false;
    return kNoData;
  }
  if (truncated) return Warn(err, Ora(1406));
  return kSuccess;
}

// The values bound to the statement, by bind position.
MaybeError CollectBinds(StmtHandle* stmt, const Plan& plan,
                        std::vector<std::optional<Value>>* out) {
  out->assign(static_cast<size_t>(plan.slot_count), std::nullopt);
  for (auto* b : stmt->binds) {
    Value v;
    if (auto e = ReadBind(stmt->env, b, &v)) return e;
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
    std::string text =
        ToClientCharset(svc->env, std::string(reinterpret_cast<const char*>(stmt), stmt_len));
    // A statement released into the cache comes back for the same text, binds and all.
    for (auto it = svc->cache.begin(); it != svc->cache.end(); ++it) {
      if ((*it)->text != text) continue;
      StmtHandle* cached = *it;
      svc->cache.erase(it);
      cached->library_owned = false;
      cached->executed = cached->described = cached->cursor_open = false;
      *stmtp = cached;
      return kSuccess;
    }
    if (mode == kPrep2CacheSearchOnly) return Fail(err, Ora(24431));
    if (mode != 0) return Fail(err, Ora(24300));
    auto h = std::make_unique<StmtHandle>();
    h->type = kHtypeStmt;
    h->env = svc->env;
    h->from_prepare2 = true;
    h->svc = svc;
    h->cache_enabled = svc->stmt_cache_size > 0;
    h->prepared = true;
    h->text = std::move(text);
    h->upper_text = Upper(h->text);
    // Preparing is local: a bad text is reported when the statement is executed.
    h->parsed = ParseStatement(h->text);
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
    if (mode == kStrlsCacheDelete && !stmt->cache_enabled) return Fail(err, Ora(24300));
    SvcCtxHandle* svc = stmt->svc;
    if (mode == kStrlsCacheDelete || !stmt->cache_enabled || !svc ||
        !FindHandle(svc, kHtypeSvcCtx, "OCIStmtRelease") || svc->stmt_cache_size == 0) {
      DestroyStatement(stmt);
      return kSuccess;
    }
    // Kept for the next prepare of its text; the oldest goes when the cache is full.
    stmt->library_owned = true;
    svc->cache.push_back(stmt);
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
    return AddBuffer("OCIBindByPos", kHtypeBind, stmtp, bindp, errhp, position, "", valuep,
                     value_sz, dty, indp, alenp, false, rcodep, maxarr_len, curelep, mode);
  });
}

STANDIN_EXPORT int32_t OCIBindByPos2(void* stmtp, void** bindp, void* errhp, uint32_t position,
                                     void* valuep, int64_t value_sz, uint16_t dty, void* indp,
                                     uint32_t* alenp, uint16_t* rcodep, uint32_t maxarr_len,
                                     uint32_t* curelep, uint32_t mode) {
  return Guard("OCIBindByPos2", [&] {
    return AddBuffer("OCIBindByPos2", kHtypeBind, stmtp, bindp, errhp, position, "", valuep,
                     value_sz, dty, indp, alenp, true, rcodep, maxarr_len, curelep, mode);
  });
}

STANDIN_EXPORT int32_t OCIBindByName(void* stmtp, void** bindp, void* errhp,
                                     const unsigned char* placeholder, int32_t placeh_len,
                                     void* valuep, int32_t value_sz, uint16_t dty, void* indp,
                                     uint16_t* alenp, uint16_t* rcodep, uint32_t maxarr_len,
                                     uint32_t* curelep, uint32_t mode) {
  return Guard("OCIBindByName", [&]() -> int32_t {
    std::string name;
    if (placeholder && placeh_len > 0) {
      name.assign(reinterpret_cast<const char*>(placeholder), static_cast<size_t>(placeh_len));
    }
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    if (name.empty()) {
      auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCIBindByName");
      return err ? Fail(err, Ora(1036)) : kInvalidHandle;
    }
    return AddBuffer("OCIBindByName", kHtypeBind, stmtp, bindp, errhp, 0, Upper(name), valuep,
                     value_sz, dty, indp, alenp, false, rcodep, maxarr_len, curelep, mode);
  });
}

STANDIN_EXPORT int32_t OCIDefineByPos(void* stmtp, void** defnp, void* errhp, uint32_t position,
                                      void* valuep, int32_t value_sz, uint16_t dty, void* indp,
                                      uint16_t* rlenp, uint16_t* rcodep, uint32_t mode) {
  return Guard("OCIDefineByPos", [&] {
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

STANDIN_EXPORT int32_t OCIStmtExecute(void* svchp, void* stmtp, void* errhp, uint32_t iters,
                                      uint32_t rowoff, const void* snap_in, void* snap_out,
                                      uint32_t mode) {
  return Guard("OCIStmtExecute", [&]() -> int32_t {
    auto* svc = Find<SvcCtxHandle>(svchp, kHtypeSvcCtx, "OCIStmtExecute");
    auto* stmt = Find<StmtHandle>(stmtp, kHtypeStmt, "OCIStmtExecute");
    auto* err = Find<ErrorHandle>(errhp, kHtypeError, "OCIStmtExecute");
    if (!svc || !stmt || !err) return kInvalidHandle;
    stmt->executed = false;
    stmt->described = false;
    stmt->cursor_open = false;
    stmt->row_count = 0;
    stmt->rows_fetched = 0;
    for (auto* p : stmt->params) DestroyHandle(p);
    stmt->params.clear();
    if (!stmt->prepared) return Fail(err, Ora(24337));
    constexpr uint32_t kKnown = kExecBatchMode | kExecExactFetch | kExecDescribeOnly |
                                kExecCommitOnSuccess | kExecBatchErrors | kExecParseOnly;
    if ((mode & ~kKnown) || rowoff != 0 || snap_in || snap_out) return Fail(err, Ora(24300));
    std::shared_ptr<Connection> conn;
    if (auto e = ConnectionOf(svc, true, &conn)) return Fail(err, *e);
    if (!stmt->parsed.plan) {
      stmt->parse_error_offset = static_cast<uint16_t>(stmt->parsed.error_offset);
      return Fail(err, stmt->parsed.error);
    }
    const Plan& plan = *stmt->parsed.plan;
    bool query = plan.stmt.kind == Statement::Kind::kSelect;
    if (!query && iters == 0) return Fail(err, Ora(24333));
    // Describing runs nothing but a query; parsing alone runs nothing.
    if ((mode & kExecParseOnly) || ((mode & kExecDescribeOnly) && !query)) return kSuccess;
    std::vector<std::optional<Value>> binds;
    if (auto e = CollectBinds(stmt, plan, &binds)) return Fail(err, *e);

    conn->StartCall(svc->call_timeout);
    struct EndCall {
      Connection* c;
      ~EndCall() { c->EndCall(); }
    } end_call{conn.get()};
    if (auto e = conn->RoundTrip()) return Fail(err, *e);
    StatementFault fault;
    if (auto e = conn->db().OnStatement(stmt->upper_text, &fault)) return Fail(err, *e);
    if (fault.lose_connection) {
      conn->Lose();
      return Fail(err, Ora(3113));
    }
    if (fault.slow_seconds > 0) {
      if (auto e = conn->Sleep(fault.slow_seconds)) return Fail(err, *e);
    }
    ExecResult result;
    if (auto e = Execute(*conn, plan, binds, &result)) {
      if (IsConnectionLost(e->code)) conn->Lose();
      // A block stopped by a SELECT INTO that found no row ends in "no data", not in an
      // error; the record says why.
      if (e->code == 1403) {
        err->records.Set(*e);
        return kNoData;
      }
      return Fail(err, *e);
    }
    if (mode & kExecCommitOnSuccess) conn->Commit();
    stmt->result = std::move(result);
    stmt->fetch_pos = 0;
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
    if (!stmt->result.is_query) return Fail(err, Ora(1002));
    if ((orientation != kFetchNext && orientation != 0x1) || scroll_offset != 0 || mode != 0) {
      return Fail(err, Ora(24391));
    }
    if (nrows == 0) {
      stmt->cursor_open = false;
      return kSuccess;
    }
    if (!stmt->cursor_open) return Fail(err, Ora(1002));
    return FetchRows(stmt, err, nrows);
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
    if (!stmt->executed && !stmt->described) return Fail(err, Ora(24338));
    const auto& columns = stmt->result.rows.columns;
    if (pos == 0 || pos > columns.size()) return Fail(err, Ora(24334));
    auto p = std::make_unique<ParamHandle>();
    p->type = kDtypeParam;
    p->env = stmt->env;
    p->stmt = stmt;
    p->column = columns[pos - 1];
    auto* raw = static_cast<ParamHandle*>(RegisterHandle(std::move(p)));
    stmt->params.push_back(raw);
    *parmdpp = raw;
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCIDescriptorFree(void* descp, uint32_t type) {
  return Guard("OCIDescriptorFree", [&]() -> int32_t {
    if (type != kDtypeParam) {
      RecordMisuse("OCIDescriptorFree: descriptor type " + std::to_string(type) +
                   " is not one the stand-in hands out");
      return kInvalidHandle;
    }
    auto* p = Find<ParamHandle>(descp, kDtypeParam, "OCIDescriptorFree");
    if (!p) return kInvalidHandle;
    auto& list = p->stmt->params;
    list.erase(std::remove(list.begin(), list.end(), p), list.end());
    DestroyHandle(p);
    return kSuccess;
  });
}
