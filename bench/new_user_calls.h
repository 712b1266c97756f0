// The host's calls that the NewUser benchmarks send over gRPC: the Initialize of an instance on
// the stand-in and the NewUser of a typical role, plus the percentile the reports use.
// Stateless helpers; safe from any thread.
#ifndef BENCH_NEW_USER_CALLS_H_
#define BENCH_NEW_USER_CALLS_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/database/dbplugin/v5/proto/database.pb.h"

namespace bench {

// Initialize for the stand-in's administrator `system` with `password`, verifying the
// connection.
inline dbplugin::v5::InitializeRequest StandinInitialize(const std::string& password) {
  dbplugin::v5::InitializeRequest r;
  auto& f = *r.mutable_config_data()->mutable_fields();
  f["connection_url"].set_string_value("{{username}}/{{password}}@localhost:1521/XEPDB1");
  f["username"].set_string_value("system");
  f["password"].set_string_value(password);
  r.set_verify_connection(true);
  return r;
}

// The creation statements of a typical role; with `light`, two statements that the database
// answers without changing anything.
inline dbplugin::v5::NewUserRequest RoleNewUser(bool light) {
  dbplugin::v5::NewUserRequest r;
  r.mutable_username_config()->set_display_name("bench");
  r.mutable_username_config()->set_role_name("role");
  r.set_password("bench-Pw1");
  if (light) {
    r.mutable_statements()->add_commands("SELECT 1 FROM DUAL");
    r.mutable_statements()->add_commands("SELECT 2 FROM DUAL");
  } else {
    r.mutable_statements()->add_commands("CREATE USER {{name}} IDENTIFIED BY \"{{password}}\"");
    r.mutable_statements()->add_commands("GRANT CONNECT TO {{name}}");
  }
  return r;
}

// The value below which a fraction `q` of `v` lies.
inline int64_t Percentile(std::vector<int64_t> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace bench

#endif  // BENCH_NEW_USER_CALLS_H_
