// Helpers shared by the exported entry points: reporting an Oracle error through an error
// handle, and the guard that keeps C++ exceptions from crossing the C interface. Each entry
// point is thread-safe to the extent the client library's contract asks.
#ifndef TOOLS_ORACLE_STANDIN_OCI_INTERNAL_H_
#define TOOLS_ORACLE_STANDIN_OCI_INTERNAL_H_

#include <cstdio>
#include <exception>
#include <new>

#include "tools/oracle_standin/handles.h"
#include "tools/oracle_standin/oci_constants.h"
#include "tools/oracle_standin/ora_error.h"

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace oracle_standin {

// Stores `e` as the only record of `err` and returns OCI_ERROR.
inline int32_t Fail(ErrorHandle* err, const OraError& e) {
  err->records.Set(e);
  return kError;
}

// Stores `e` as a warning (OCI_SUCCESS_WITH_INFO).
inline int32_t Warn(ErrorHandle* err, const OraError& e) {
  err->records.Set(e);
  return kSuccessWithInfo;
}

inline void Clear(ErrorHandle* err) { err->records.Clear(); }

// Runs `body`; an escaping exception (out of memory, say) becomes OCI_ERROR.
template <typename F>
int32_t Guard(const char* call, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "oracle-standin: %s failed: %s\n", call, e.what());
  } catch (...) {
    std::fprintf(stderr, "oracle-standin: %s failed\n", call);
  }
  return kError;
}

// The connection behind a service context, or the error that says why there is none.
inline MaybeError ConnectionOf(SvcCtxHandle* svc, bool need_session,
                               std::shared_ptr<Connection>* out) {
  ServerHandle* server = svc->server;
  if (!server || !FindHandle(server, kHtypeServer, "service context")) return Ora(3114);
  std::shared_ptr<Connection> conn = server->connection();
  if (!conn) return Ora(3114);
  if (need_session) {
    if (!svc->session || !FindHandle(svc->session, kHtypeSession, "service context")) {
      return Ora(1012);
    }
    if (!conn->dead() && !svc->session->BegunOn(conn.get())) return Ora(1012);
  }
  if (auto e = conn->CheckUsable(need_session)) return e;
  *out = std::move(conn);
  return std::nullopt;
}

}  // namespace oracle_standin

#endif  // TOOLS_ORACLE_STANDIN_OCI_INTERNAL_H_
