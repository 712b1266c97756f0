// The connect part of a connection string, read once for every Oracle client of the tree:
// Easy Connect ("[tcp|tcps://][//]host[,host...][:port][;host...][/service[:server]
// [/instance]][?key=value&...]", IPv6 hosts in brackets), connect descriptors
// "(DESCRIPTION=(ADDRESS_LIST=(ADDRESS=...)...)(CONNECT_DATA=...))" (a bare "(ADDRESS=...)"
// too, as redirects carry them), and net service names resolved through tnsnames.ora. The
// result is one descriptor with its address lists, service and the text a connect packet
// carries. Pure functions apart from reading tnsnames.ora; results are plain values.
#ifndef ORANET_CONNECT_DESCRIPTOR_H_
#define ORANET_CONNECT_DESCRIPTOR_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "oranet/nv_pair.h"

namespace oranet {

constexpr int kDefaultPort = 1521;

struct NetAddress {
  std::string protocol = "TCP";  // upper case: TCP or TCPS (others are kept as written)
  std::string host;
  int port = kDefaultPort;

  bool tls() const { return protocol == "TCPS"; }
  // "(ADDRESS=(PROTOCOL=TCP)(HOST=h)(PORT=1521))"
  std::string ToString() const;
};

struct AddressList {
  std::vector<NetAddress> addresses;
  bool load_balance = false;
  bool failover = true;
};

struct ConnectDescriptor {
  std::vector<AddressList> address_lists;
  std::string service_name;
  std::string sid;
  std::string instance_name;
  std::string server;  // DEDICATED, SHARED or POOLED as written; empty: the listener's choice
  NvPair tree;         // the whole (DESCRIPTION=...)

  // Every address, list by list, in the order written.
  std::vector<NetAddress> Addresses() const;
  // The descriptor as text, as a connect packet carries it.
  std::string Text() const { return tree.ToString(); }
  // The descriptor with `extra` pairs added to its CONNECT_DATA (created when missing), such
  // as the client's (CID=...) and (CONNECTION_ID=...).
  std::string TextWithConnectData(const std::vector<NvPair>& extra) const;
};

// What a connect string names before any alias is looked up.
struct ConnectString {
  enum class Kind { kDefault, kEasyConnect, kDescriptor, kAlias };
  Kind kind = Kind::kDefault;
  std::string alias;             // kAlias: the net service name as written
  ConnectDescriptor descriptor;  // kEasyConnect and kDescriptor
};

// Reads `text`: empty (the default database), Easy Connect, a descriptor, or a bare name (an
// alias). Fails, saying why, on anything else.
base::Result<ConnectString> ParseConnectString(std::string_view text);
// Reads a descriptor: "(DESCRIPTION=...)", "(ADDRESS_LIST=...)" or "(ADDRESS=...)".
base::Result<ConnectDescriptor> ParseDescriptor(std::string_view text);
// Reads an Easy Connect text.
base::Result<ConnectDescriptor> ParseEasyConnect(std::string_view text);

// The tnsnames.ora that names are looked up in: `dir`/tnsnames.ora, or under the directory
// of the TNS_ADMIN environment variable when `dir` is empty; "" when neither is given.
std::string TnsNamesPath(const std::string& dir);
// The descriptor that `alias` stands for in the tnsnames.ora of `dir` (see TnsNamesPath).
base::Result<ConnectDescriptor> ResolveAlias(std::string_view alias, const std::string& dir);
// ParseConnectString, with an alias resolved through ResolveAlias. The default database has
// no descriptor: it fails here.
base::Result<ConnectDescriptor> ResolveConnectString(std::string_view text,
                                                     const std::string& dir = "");

}  // namespace oranet

#endif  // ORANET_CONNECT_DESCRIPTOR_H_
