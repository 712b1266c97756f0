/*
 * Turns a connect string into the service it asks for, using the alias itself when no tnsnames.ora
 * can be read.
 */
#include "tools/oracle_standin/connect_string.h"

#include <unistd.h>

#include "oranet/connect_descriptor.h"

namespace oracle_standin {
namespace {

// A descriptor may name its target by SID alone.
std::string ServiceOf(const oranet::ConnectDescriptor& d) {
  return d.service_name.empty() ? d.sid : d.service_name;
}

}  // namespace

MaybeError ParseConnectString(std::string_view text, ConnectTarget* out) {
  *out = {};
  auto cs = oranet::ParseConnectString(text);
  if (!cs.ok()) return Ora(12154);
  switch (cs->kind) {
    case oranet::ConnectString::Kind::kDefault:
      return std::nullopt;
    case oranet::ConnectString::Kind::kEasyConnect:
    case oranet::ConnectString::Kind::kDescriptor:
      out->service = ServiceOf(cs->descriptor);
      return std::nullopt;
    case oranet::ConnectString::Kind::kAlias:
      break;
  }
  const std::string path = oranet::TnsNamesPath("");
  // The `alias` flag records that the name was never looked up; once a readable file exists, a
  // name it cannot resolve is ORA-12154 instead.
  if (path.empty() || access(path.c_str(), R_OK) != 0) {
    out->service = cs->alias;
    out->alias = true;
    return std::nullopt;
  }
  auto d = oranet::ResolveAlias(cs->alias, "");
  if (!d.ok()) return Ora(12154);
  out->service = ServiceOf(*d);
  return std::nullopt;
}

}  // namespace oracle_standin
