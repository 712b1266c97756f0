/*
 * Turns a connection string into a logged-in network connection, refusing early what this driver
 * cannot serve. Open parses the string, has DescriptorFor work out the target, and only then
 * dials, so those refusals come before any connection is attempted. An error at one step ends the
 * chain and is returned as it is.
 */
#include "ocinet/driver.h"

#include "base/format.h"
#include "ocinet/connection.h"
#include "ocinet/unsupported.h"
#include "oranet/text.h"

namespace ocinet {

base::Result<oranet::ConnectDescriptor> DescriptorFor(const oci::DSN& dsn) {
  if (dsn.username.empty()) {
    return NeedsClientLibrary(
        "signing in with external credentials (a connection string "
        "without a user)");
  }
  if (dsn.connect.empty()) {
    return NeedsClientLibrary(
        "the default local database (a connection string without a "
        "connect descriptor)");
  }
  ASSIGN_OR_RETURN(oranet::ConnectString cs, oranet::ParseConnectString(dsn.connect));
  oranet::ConnectDescriptor descriptor;
  if (cs.kind == oranet::ConnectString::Kind::kAlias) {
    // Checked before resolving, so that a missing tnsnames.ora location gives advice instead of a
    // lookup error.
    if (oranet::TnsNamesPath("").empty()) {
      return NeedsClientLibrary(base::Format(
          "resolving the net service name %q without TNS_ADMIN (directory naming, or the client "
          "install's own network/admin)",
          cs.alias));
    }
    ASSIGN_OR_RETURN(descriptor, oranet::ResolveAlias(cs.alias, ""));
  } else {
    descriptor = std::move(cs.descriptor);
  }
  // Upper-cased so that one search finds a wallet setting in any letter case, anywhere in the
  // descriptor, (security=(my_wallet_directory=/w)) included.
  const std::string text = oranet::Upper(descriptor.Text());
  if (text.find("WALLET") != std::string::npos) {
    return NeedsClientLibrary("a wallet (WALLET_LOCATION or MY_WALLET_DIRECTORY)");
  }
  return descriptor;
}

base::Result<std::unique_ptr<sql::driver::Conn>> Driver::Open(const base::Context& ctx,
                                                              std::string_view dsn) {
  ASSIGN_OR_RETURN(oci::DSN parsed, oci::ParseDSN(dsn));
  ASSIGN_OR_RETURN(oranet::ConnectDescriptor descriptor, DescriptorFor(parsed));
  ASSIGN_OR_RETURN(std::unique_ptr<Connection> conn,
                   Connection::Open(std::move(parsed), descriptor, ctx));
  return std::unique_ptr<sql::driver::Conn>(std::move(conn));
}

}  // namespace ocinet
