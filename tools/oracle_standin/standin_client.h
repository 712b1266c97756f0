// A small client of the stand-in's C interface: one connection made the way the driver makes
// it (environment, error, server, attach, service context, session), with helpers to run
// statements and read rows as text. For the stand-in's tests, benchmark and command-line tool.
// Not thread-safe: one thread per client.
#ifndef TOOLS_ORACLE_STANDIN_STANDIN_CLIENT_H_
#define TOOLS_ORACLE_STANDIN_STANDIN_CLIENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/oracle_standin/oci_constants.h"
#include "tools/oracle_standin/oci_standin.h"

namespace oracle_standin {

using Cell = std::optional<std::string>;
using Rows = std::vector<std::vector<Cell>>;

class StandinClient {
 public:
  StandinClient() = default;
  ~StandinClient() { Close(); }
  StandinClient(const StandinClient&) = delete;
  StandinClient& operator=(const StandinClient&) = delete;

  // Creates the environment and logs in; returns the first failing call's code.
  int32_t Connect(const std::string& user, const std::string& password,
                  const std::string& dsn = "dbhost:1521/ORCLPDB1") {
    int32_t rc = OCIEnvNlsCreate(&env, kModeThreaded, nullptr, nullptr, nullptr, nullptr, 0,
                                 nullptr, kCharsetAl32Utf8, kCharsetAl32Utf8);
    if (rc != kSuccess) return rc;
    OCIHandleAlloc(env, &err, kHtypeError, 0, nullptr);
    OCIHandleAlloc(env, &srv, kHtypeServer, 0, nullptr);
    rc = OCIServerAttach(srv, err, reinterpret_cast<const unsigned char*>(dsn.data()),
                         static_cast<int32_t>(dsn.size()), 0);
    if (rc != kSuccess) return rc;
    attached_ = true;
    OCIHandleAlloc(env, &svc, kHtypeSvcCtx, 0, nullptr);
    OCIAttrSet(svc, kHtypeSvcCtx, srv, 0, kAttrServer, err);
    OCIHandleAlloc(env, &ses, kHtypeSession, 0, nullptr);
    OCIAttrSet(ses, kHtypeSession, const_cast<char*>(user.data()),
               static_cast<uint32_t>(user.size()), kAttrUsername, err);
    OCIAttrSet(ses, kHtypeSession, const_cast<char*>(password.data()),
               static_cast<uint32_t>(password.size()), kAttrPassword, err);
    OCIAttrSet(svc, kHtypeSvcCtx, ses, 0, kAttrSession, err);
    rc = OCISessionBegin(svc, err, ses, kCredRdbms, 0);
    if (rc == kSuccess) logged_in_ = true;
    return rc;
  }

  // Runs a statement with text binds (NULL for nothing); returns the OCI result.
  int32_t Exec(const std::string& sql, const std::vector<Cell>& binds = {}, uint32_t mode = 0) {
    void* stmt = nullptr;
    int32_t rc = Prepare(sql, &stmt);
    if (rc != kSuccess) return rc;
    std::vector<int16_t> ind;
    BindTexts(stmt, binds, &ind);
    rc = OCIStmtExecute(svc, stmt, err, 1, 0, nullptr, nullptr, mode);
    uint32_t count = 0;
    OCIAttrGet(stmt, kHtypeStmt, &count, nullptr, kAttrRowCount, err);
    last_row_count = count;
    OCIStmtRelease(stmt, err, nullptr, 0, 0);
    return rc;
  }

  // Runs a query and reads every column as nullable text into `rows`.
  int32_t Query(const std::string& sql, const std::vector<Cell>& binds, Rows* rows) {
    rows->clear();
    void* stmt = nullptr;
    int32_t rc = Prepare(sql, &stmt);
    if (rc != kSuccess) return rc;
    std::vector<int16_t> bind_ind;
    BindTexts(stmt, binds, &bind_ind);
    rc = OCIStmtExecute(svc, stmt, err, 0, 0, nullptr, nullptr, 0);
    if (rc == kSuccess) {
      uint32_t columns = 0;
      OCIAttrGet(stmt, kHtypeStmt, &columns, nullptr, kAttrParamCount, err);
      std::vector<std::vector<char>> bufs(columns, std::vector<char>(512));
      std::vector<int16_t> ind(columns);
      std::vector<uint16_t> len(columns);
      for (uint32_t c = 0; c < columns; ++c) {
        void* def = nullptr;
        OCIDefineByPos(stmt, &def, err, c + 1, bufs[c].data(), 512, kSqltChr, &ind[c], &len[c],
                       nullptr, 0);
      }
      while ((rc = OCIStmtFetch2(stmt, err, 1, kFetchNext, 0, 0)) == kSuccess) {
        std::vector<Cell> row;
        for (uint32_t c = 0; c < columns; ++c) {
          if (ind[c] == -1) {
            row.push_back(std::nullopt);
          } else {
            row.push_back(std::string(bufs[c].data(), len[c]));
          }
        }
        rows->push_back(std::move(row));
      }
      if (rc == kNoData) rc = kSuccess;
    }
    OCIStmtRelease(stmt, err, nullptr, 0, 0);
    return rc;
  }

  int32_t Prepare(const std::string& sql, void** stmt) {
    return OCIStmtPrepare2(svc, stmt, err, reinterpret_cast<const unsigned char*>(sql.data()),
                           static_cast<uint32_t>(sql.size()), nullptr, 0, kNtvSyntax, 0);
  }

  // The Oracle error number of the last failure on this client's error handle.
  int ErrorCode() {
    int32_t code = 0;
    if (!err || OCIErrorGet(err, 1, nullptr, &code, nullptr, 0, kHtypeError) != kSuccess) return 0;
    return code;
  }

  // The full text of that failure, line feed included ("" when there is none).
  std::string ErrorText() {
    unsigned char buf[3072];
    int32_t code = 0;
    if (!err || OCIErrorGet(err, 1, nullptr, &code, buf, sizeof(buf), kHtypeError) != kSuccess) {
      return "";
    }
    return reinterpret_cast<char*>(buf);
  }

  // The teardown sequence of the driver: roll back, end the session, detach, free all.
  void Close() {
    if (!env) return;
    if (logged_in_) {
      OCITransRollback(svc, err, 0);
      OCISessionEnd(svc, err, ses, 0);
    }
    if (attached_) OCIServerDetach(srv, err, 0);
    for (auto [h, t] : {std::pair{ses, kHtypeSession},
                        {svc, kHtypeSvcCtx},
                        {srv, kHtypeServer},
                        {err, kHtypeError}}) {
      if (h) OCIHandleFree(h, t);
    }
    OCIHandleFree(env, kHtypeEnv);
    env = err = srv = svc = ses = nullptr;
    logged_in_ = attached_ = false;
  }

  void* env = nullptr;
  void* err = nullptr;
  void* srv = nullptr;
  void* svc = nullptr;
  void* ses = nullptr;
  uint32_t last_row_count = 0;

 private:
  // Binds each value as text (NULL for nothing); `ind` keeps the indicators alive.
  void BindTexts(void* stmt, const std::vector<Cell>& binds, std::vector<int16_t>* ind) {
    ind->assign(binds.size(), 0);
    for (size_t i = 0; i < binds.size(); ++i) {
      void* bind = nullptr;
      (*ind)[i] = binds[i] ? 0 : -1;
      OCIBindByPos(stmt, &bind, err, static_cast<uint32_t>(i + 1),
                   binds[i] ? const_cast<char*>(binds[i]->data()) : nullptr,
                   binds[i] ? static_cast<int32_t>(binds[i]->size()) : 0, kSqltChr, &(*ind)[i],
                   nullptr, nullptr, 0, nullptr, 0);
    }
  }

  bool logged_in_ = false;
  bool attached_ = false;
};

}  // namespace oracle_standin

#endif  // TOOLS_ORACLE_STANDIN_STANDIN_CLIENT_H_
