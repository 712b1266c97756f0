/*
 * Runs a SQL statement through the Oracle client library, from prepare to the last fetched row.
 * Prepare yields a Statement holding the handle; Exec and Query bind the arguments, execute, and
 * then read the row count or the column descriptions. Query plans a buffer per column and
 * registers it with the client, so a fetch in ResultRows::Next overwrites those buffers and
 * Convert copies them into values. Rows borrow the statement's handle and connection, so the
 * Statement has to stay alive and open while they are read. The client keeps bind and define
 * addresses between calls, so the vectors behind them must not reallocate meanwhile.
 */
#include "oci/statement.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/format.h"
#include "oci/connection.h"
#include "oci/number_value.h"
#include "oci/oci_api.h"
#include "oci/ora_error.h"
#include "oci/zone.h"

namespace oci {
namespace {

using sql::Value;

// Largest buffer a define can describe: the returned length is 16 bits wide.
constexpr uint32_t kMaxDefine = 65535;
// Room for a NUMBER in text form (40 digits, sign, point and exponent).
constexpr uint32_t kNumberText = 64;

// One column of the select list with the memory the client fills on a fetch: the value in buf, its
// byte length in rlen, and ind, which is 0 for a whole value, -1 for NULL and anything else for a
// truncated one. The contents last only until the next fetch.
struct Column {
  enum class Kind { kInt, kNumberText, kDouble, kText, kBytes, kDate };
  std::string name;
  Kind kind = Kind::kText;
  uint16_t dty = kSQLT_CHR;
  std::vector<unsigned char> buf;
  int16_t ind = 0;
  uint16_t rlen = 0;
  uint16_t rcode = 0;
};

// How a column of Oracle type `type` is fetched: integers that fit, numbers as text
// (converted afterwards, so no precision is lost to a binary float), binary floats as
// doubles, dates as dates, raw as bytes and everything else as text.
void Plan(Column* c, uint16_t type, uint16_t size, int16_t precision, int8_t scale) {
  auto text = [&](uint32_t bytes) {
    c->kind = Column::Kind::kText;
    c->dty = kSQLT_CHR;
    // Clamped to 1..65535. A column reported as 20000 bytes asks for 80000 and gets 65535; a value
    // that does not fit shows up as truncated in Convert.
    c->buf.resize(std::min<uint32_t>(kMaxDefine, std::max<uint32_t>(bytes, 1)));
  };
  switch (type) {
    case kSQLT_NUM:
      // Eighteen digits fit in an int64_t (its maximum is about 9.22e18), while nineteen may not.
      // NUMBER(10) is thus fetched as an integer; NUMBER(10,2) has scale 2 and a plain NUMBER
      // reports precision 0, so both go through text.
      if (scale == 0 && precision > 0 && precision <= 18) {
        c->kind = Column::Kind::kInt;
        c->dty = kSQLT_INT;
        c->buf.resize(sizeof(int64_t));
      } else {
        text(kNumberText);
        // text() has just set the kind to kText, so this has to come after it.
        c->kind = Column::Kind::kNumberText;
      }
      return;
    case kSQLT_IBFLOAT:
    case kSQLT_IBDOUBLE:
      c->kind = Column::Kind::kDouble;
      c->dty = kSQLT_FLT;
      c->buf.resize(sizeof(double));
      return;
    case kSQLT_DAT:
      c->kind = Column::Kind::kDate;
      c->dty = kSQLT_DAT;
      c->buf.resize(7);
      return;
    case kSQLT_BIN:
      c->kind = Column::Kind::kBytes;
      c->dty = kSQLT_BIN;
      c->buf.resize(std::max<uint32_t>(size, 1));
      return;
    default:
      // Character columns report their size in bytes of the database character set; the
      // client's UTF-8 may need up to four bytes per character.
      text(size == 0 ? 4000 : uint32_t{size} * 4);
  }
}

class ResultRows : public sql::driver::Rows {
 public:
  // Moving a vector hands over its heap storage, so the columns keep the addresses that Query
  // registered; a copy would leave the client writing into freed memory.
  ResultRows(Statement* stmt, base::Context ctx, std::vector<Column> cols)
      : stmt_(stmt), ctx_(std::move(ctx)), cols_(std::move(cols)) {}

  std::vector<std::string> Columns() const override {
    std::vector<std::string> names;
    names.reserve(cols_.size());
    for (const Column& c : cols_) names.push_back(c.name);
    return names;
  }

  base::Status Next(std::vector<Value>* row) override {
    // A statement without a select list has no columns, so its rows end at once without a fetch
    // call. done_ stops fetching past the end or after Close.
    if (done_ || cols_.empty()) return base::ErrEOF();
    Connection* conn = stmt_->conn();
    int32_t rc = kOCI_SUCCESS;
    RETURN_IF_ERROR(conn->Run(
        ctx_,
        [&] {
          return conn->api().stmt_fetch2(stmt_->Handle(), conn->err(), 1, kOCI_FETCH_NEXT, 0,
                                         kOCI_DEFAULT);
        },
        CallKind::kExecute, &rc));
    if (rc == kOCI_NO_DATA) {
      done_ = true;
      return base::ErrEOF();
    }
    row->resize(cols_.size());
    for (size_t i = 0; i < cols_.size(); ++i) {
      ASSIGN_OR_RETURN((*row)[i], Convert(cols_[i]));
    }
    return base::OkStatus();
  }

  base::Status Close() override {
    done_ = true;
    return base::OkStatus();
  }

 private:
  base::Result<Value> Convert(const Column& c) const {
    // Tested before the buffer is read, since a NULL brings no value and buf may still hold the
    // previous row's.
    if (c.ind == -1) return Value();
    if (c.ind != 0) return base::Errorf("oci8: value of column %q was truncated", c.name);
    const char* p = reinterpret_cast<const char*>(c.buf.data());
    switch (c.kind) {
      case Column::Kind::kInt: {
        int64_t n;
        std::memcpy(&n, p, sizeof n);
        return Value(n);
      }
      case Column::Kind::kDouble: {
        double d;
        std::memcpy(&d, p, sizeof d);
        return Value(d);
      }
      case Column::Kind::kNumberText:
        return NumberFromText(std::string(p, c.rlen));
      case Column::Kind::kText:
        return Value(std::string(p, c.rlen));
      case Column::Kind::kBytes:
        return Value(sql::Bytes{std::string(p, c.rlen)});
      case Column::Kind::kDate:
        return Value(OracleDateToTime(c.buf.data(), *stmt_->conn()->dsn().location));
    }
    return Value();
  }

  Statement* stmt_;
  base::Context ctx_;
  std::vector<Column> cols_;
  bool done_ = false;
};

// True for a text that may set a password (IDENTIFIED BY, in any letter case).
bool CarriesPassword(std::string_view text) {
  constexpr std::string_view kWord = "IDENTIFIED";
  for (size_t i = 0; i + kWord.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < kWord.size() && std::toupper(static_cast<unsigned char>(text[i + k])) == kWord[k]) {
      ++k;
    }
    if (k == kWord.size()) return true;
  }
  return false;
}

}  // namespace

base::Result<std::unique_ptr<sql::driver::Stmt>> Statement::Prepare(Connection* conn,
                                                                    std::string text) {
  if (text.empty()) return base::Error::New("oci8: statement text is empty");
  void* stmt = nullptr;
  const int32_t rc = conn->api().stmt_prepare2(
      conn->svc(), &stmt, conn->err(), reinterpret_cast<const unsigned char*>(text.data()),
      static_cast<uint32_t>(text.size()), nullptr, 0, kOCI_NTV_SYNTAX, kOCI_DEFAULT);
  RETURN_IF_ERROR(conn->Check(rc));
  uint16_t type = 0;
  base::Status s = conn->Check(conn->api().attr_get(stmt, kOCI_HTYPE_STMT, &type, nullptr,
                                                    kOCI_ATTR_STMT_TYPE, conn->err()));
  // No Statement owns the handle yet, so it is released here; s was taken first, before the
  // release call reuses the error handle.
  if (!s.ok()) {
    (void)conn->api().stmt_release(stmt, conn->err(), nullptr, 0, kOCI_DEFAULT);
    return s.error();
  }
  return std::unique_ptr<sql::driver::Stmt>(new Statement(conn, stmt, type, CarriesPassword(text)));
}

Statement::~Statement() { (void)Close(); }

base::Status Statement::Close() {
  if (closed_) return base::OkStatus();
  // Set before the release, so that the destructor, running after an explicit Close or a failed
  // one, does not release the handle twice.
  closed_ = true;
  // A statement cache would keep the text, and with it a password, in client memory for as
  // long as the session lives: such a statement leaves the cache as it is released.
  const uint32_t mode = carries_password_ && conn_->dsn().stmt_cache_size > 0
                            ? kOCI_STRLS_CACHE_DELETE
                            : kOCI_DEFAULT;
  return conn_->Check(conn_->api().stmt_release(stmt_, conn_->err(), nullptr, 0, mode));
}

base::Status Statement::BindAll(const std::vector<Value>& args) {
  // The client keeps every position bound until it is bound again: with fewer arguments than
  // last time, the rest would still point at the earlier values.
  if (args.size() < binds_.size()) {
    return base::Errorf("oci8: %d arguments given where %d were bound before", args.size(),
                        binds_.size());
  }
  // Clearing first gives each position a fresh Bind: an ind of -1 left from an earlier NULL would
  // turn the next value into NULL.
  binds_.clear();
  binds_.resize(args.size());  // no reallocation below: the client keeps these addresses
  for (size_t i = 0; i < args.size(); ++i) {
    const Value& v = args[i];
    Bind& b = binds_[i];
    void* ptr = nullptr;
    int64_t size = 0;
    uint16_t dty = kSQLT_CHR;
    switch (v.kind()) {
      case Value::Kind::kNull:
        b.ind = -1;
        break;
      case Value::Kind::kInt64:
        b.i = v.int64();
        ptr = &b.i;
        size = sizeof b.i;
        dty = kSQLT_INT;
        break;
      case Value::Kind::kBool:
        b.i = v.boolean() ? 1 : 0;
        ptr = &b.i;
        size = sizeof b.i;
        dty = kSQLT_INT;
        break;
      case Value::Kind::kDouble:
        b.d = v.float64();
        ptr = &b.d;
        size = sizeof b.d;
        dty = kSQLT_FLT;
        break;
      case Value::Kind::kText:
        // Copied into the Bind, since the client reads the bytes through this address at
        // execution. A short string may keep them inside the Bind itself, so moving the element
        // would break the pointer.
        b.s = v.text();
        ptr = b.s.data();
        size = static_cast<int64_t>(b.s.size());
        break;
      case Value::Kind::kBytes:
        b.s = v.bytes().data;
        ptr = b.s.data();
        size = static_cast<int64_t>(b.s.size());
        dty = kSQLT_BIN;
        break;
      case Value::Kind::kTime:
        TimeToOracleDate(v.time(), *conn_->dsn().location, b.date);
        ptr = b.date;
        size = 7;
        dty = kSQLT_DAT;
        break;
    }
    // bind_by_pos takes a signed 32-bit length, so a longer one must be refused before the cast
    // below cuts it down.
    if (size > std::numeric_limits<int32_t>::max()) {
      return base::Errorf("oci8: argument %d is too long (%d bytes)", i + 1, size);
    }
    void* bind = nullptr;
    RETURN_IF_ERROR(conn_->Check(conn_->api().bind_by_pos(
        stmt_, &bind, conn_->err(), static_cast<uint32_t>(i + 1), ptr, static_cast<int32_t>(size),
        dty, &b.ind, nullptr, nullptr, 0, nullptr, kOCI_DEFAULT)));
  }
  return base::OkStatus();
}

// iters is 0 for a query, which opens the cursor without fetching, and 1 for anything else. Run
// reports the client's return code in rc, apart from its Status, so that "no data" can be judged
// here.
base::Status Statement::Execute(const base::Context& ctx, uint32_t iters, uint32_t mode) {
  int32_t rc = kOCI_SUCCESS;
  RETURN_IF_ERROR(conn_->Run(
      ctx,
      [&] {
        return conn_->api().stmt_execute(conn_->svc(), stmt_, conn_->err(), iters, 0, nullptr,
                                         nullptr, mode);
      },
      CallKind::kExecute, &rc));
  // A query executed without fetching never ends in "no data"; any other statement that does
  // was stopped by it (a PL/SQL SELECT INTO that found no row, ORA-01403) and did not finish.
  if (rc == kOCI_NO_DATA) return base::Error::New(ReadError(conn_->api(), conn_->err(), rc).text);
  return base::OkStatus();
}

base::Result<sql::ExecResult> Statement::Exec(const base::Context& ctx,
                                              const std::vector<Value>& args) {
  if (closed_) return base::Error::New("oci8: statement is closed");
  RETURN_IF_ERROR(BindAll(args));
  const uint32_t mode = conn_->in_tx() ? kOCI_DEFAULT : kOCI_COMMIT_ON_SUCCESS;
  RETURN_IF_ERROR(Execute(ctx, type_ == kOCI_STMT_SELECT ? 0 : 1, mode));
  uint32_t count = 0;
  RETURN_IF_ERROR(conn_->Check(conn_->api().attr_get(stmt_, kOCI_HTYPE_STMT, &count, nullptr,
                                                     kOCI_ATTR_ROW_COUNT, conn_->err())));
  return sql::ExecResult{count};
}

base::Result<std::unique_ptr<sql::driver::Rows>> Statement::Query(const base::Context& ctx,
                                                                  const std::vector<Value>& args) {
  if (closed_) return base::Error::New("oci8: statement is closed");
  const Api& api = conn_->api();
  void* err = conn_->err();
  const bool select = type_ == kOCI_STMT_SELECT;
  if (select) {
    // Set before executing, because the execute round trip can already bring back the first rows.
    uint32_t rows = conn_->dsn().prefetch_rows;
    uint32_t memory = conn_->dsn().prefetch_memory;
    RETURN_IF_ERROR(conn_->Check(
        api.attr_set(stmt_, kOCI_HTYPE_STMT, &rows, sizeof rows, kOCI_ATTR_PREFETCH_ROWS, err)));
    RETURN_IF_ERROR(conn_->Check(api.attr_set(stmt_, kOCI_HTYPE_STMT, &memory, sizeof memory,
                                              kOCI_ATTR_PREFETCH_MEMORY, err)));
  }
  RETURN_IF_ERROR(BindAll(args));
  // The condition groups as (select || in_tx) ? default : commit, so a query does not ask for a
  // commit, while an INSERT outside a transaction does.
  RETURN_IF_ERROR(Execute(ctx, select ? 0 : 1,
                          select || conn_->in_tx() ? kOCI_DEFAULT : kOCI_COMMIT_ON_SUCCESS));
  std::vector<Column> cols;
  if (select) {
    uint32_t count = 0;
    RETURN_IF_ERROR(conn_->Check(
        api.attr_get(stmt_, kOCI_HTYPE_STMT, &count, nullptr, kOCI_ATTR_PARAM_COUNT, err)));
    cols.resize(count);  // fixed from here on: the client writes into these buffers
    for (uint32_t i = 0; i < count; ++i) {
      void* parm = nullptr;
      RETURN_IF_ERROR(conn_->Check(api.param_get(stmt_, kOCI_HTYPE_STMT, err, &parm, i + 1)));
      uint16_t type = 0, size = 0;
      int16_t precision = 0;
      int8_t scale = 0;
      unsigned char* name = nullptr;
      uint32_t name_len = 0;
      // Failures are gathered in s instead of returned at once, so that parm is freed on each path
      // before the function leaves.
      base::Status s = conn_->Check(
          api.attr_get(parm, kOCI_DTYPE_PARAM, &type, nullptr, kOCI_ATTR_DATA_TYPE, err));
      if (s.ok())
        s = conn_->Check(
            api.attr_get(parm, kOCI_DTYPE_PARAM, &size, nullptr, kOCI_ATTR_DATA_SIZE, err));
      if (s.ok())
        s = conn_->Check(
            api.attr_get(parm, kOCI_DTYPE_PARAM, &name, &name_len, kOCI_ATTR_NAME, err));
      if (s.ok() && type == kSQLT_NUM) {
        s = conn_->Check(
            api.attr_get(parm, kOCI_DTYPE_PARAM, &precision, nullptr, kOCI_ATTR_PRECISION, err));
        if (s.ok())
          s = conn_->Check(
              api.attr_get(parm, kOCI_DTYPE_PARAM, &scale, nullptr, kOCI_ATTR_SCALE, err));
      }
      // name points into memory of the descriptor, so it is copied before the free below.
      if (s.ok()) cols[i].name.assign(reinterpret_cast<const char*>(name), name_len);
      (void)api.descriptor_free(parm, kOCI_DTYPE_PARAM);
      RETURN_IF_ERROR(s);
      Column& c = cols[i];
      Plan(&c, type, size, precision, scale);
      void* define = nullptr;
      // Plan has to come first, as the address and size of buf go to the client here. Positions
      // count from 1, so cols[0] is position 1.
      RETURN_IF_ERROR(conn_->Check(api.define_by_pos(stmt_, &define, err, i + 1, c.buf.data(),
                                                     static_cast<int32_t>(c.buf.size()), c.dty,
                                                     &c.ind, &c.rlen, &c.rcode, kOCI_DEFAULT)));
    }
  }
  return std::unique_ptr<sql::driver::Rows>(new ResultRows(this, ctx, std::move(cols)));
}

}  // namespace oci
