/*
 * Turns a connect string into a ConnectDescriptor. ParseConnectString decides the form from the
 * first character and the separators; parenthesised text goes to ParseDescriptor, while Easy
 * Connect text is first rebuilt as the equivalent DESCRIPTION tree. Both paths end in FromTree, so
 * the fields and the text sent to a listener come from one tree. ResolveConnectString adds the
 * alias lookup, whose entry goes back through the same two parsers. The functions share no mutable
 * state, and bad input comes back as an error value.
 */
#include "oranet/connect_descriptor.h"

#include <cctype>
#include <optional>

#include "base/env.h"
#include "oranet/text.h"
#include "oranet/tnsnames.h"

namespace oranet {
namespace {

// Easy Connect parameters that belong to the DESCRIPTION, and those of its SECURITY list.
constexpr std::string_view kDescriptionParams[] = {"ENABLE",
                                                   "FAILOVER",
                                                   "LOAD_BALANCE",
                                                   "RECV_BUF_SIZE",
                                                   "SEND_BUF_SIZE",
                                                   "SDU",
                                                   "SOURCE_ROUTE",
                                                   "RETRY_COUNT",
                                                   "RETRY_DELAY",
                                                   "CONNECT_TIMEOUT",
                                                   "TRANSPORT_CONNECT_TIMEOUT",
                                                   "RECV_TIMEOUT",
                                                   "EXPIRE_TIME",
                                                   "COMPRESSION"};
constexpr std::string_view kSecurityParams[] = {"SSL_SERVER_DN_MATCH", "SSL_SERVER_CERT_DN",
                                                "MY_WALLET_DIRECTORY", "WALLET_LOCATION"};

base::Error Bad(std::string what) { return base::Error::New(std::move(what)); }

// The cast matters: std::isalnum is undefined for negative values, which a plain char can hold for
// bytes above 127. Parentheses, "=" and spaces are not name characters, since names end up inside
// descriptor text.
bool NameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
         c == '$' || c == '#';
}

// An empty text is not a name, so a caller for which the part is optional tests for empty first,
// as the service name does.
bool IsName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!NameChar(c)) return false;
  }
  return true;
}

// Anything but these three words, including "1" or an empty value, reads as off. That matters for
// FAILOVER, which is on by default and turned off by such a value.
bool OnValue(const std::string& v) {
  std::string u = Upper(v);
  return u == "ON" || u == "YES" || u == "TRUE";
}

// The limit of five digits keeps the sum within an int: the largest, 99999, is computed without
// overflow and then refused by the range check. Leading zeros are accepted, so "00080" is 80, but
// a sign is not.
base::Result<int> Port(std::string_view text) {
  if (text.empty() || text.size() > 5) return Bad("invalid port \"" + std::string(text) + "\"");
  int port = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      return Bad("invalid port \"" + std::string(text) + "\"");
    }
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return Bad("invalid port \"" + std::string(text) + "\"");
  return port;
}

// Only HOST is required; without PROTOCOL or PORT the defaults of NetAddress, TCP and 1521, stand.
// The host is taken as written, without the name check that Easy Connect applies.
base::Result<NetAddress> AddressFrom(const NvPair& a) {
  if (!a.is_list) return Bad("ADDRESS without parameters");
  NetAddress out;
  const NvPair* protocol = a.Find("PROTOCOL");
  if (protocol) out.protocol = Upper(protocol->atom);
  const NvPair* host = a.Find("HOST");
  if (!host || host->atom.empty()) return Bad("ADDRESS without HOST");
  out.host = host->atom;
  if (const NvPair* port = a.Find("PORT")) {
    auto p = Port(port->atom);
    if (!p.ok()) return p.error();
    out.port = *p;
  }
  return out;
}

// One bad address fails the whole list, while parameters not read here are passed over. They are
// not lost, because the caller keeps the full tree.
base::Result<AddressList> ListFrom(const NvPair& list) {
  AddressList out;
  for (const auto& c : list.list) {
    if (SameName(c.name, "ADDRESS")) {
      auto a = AddressFrom(c);
      if (!a.ok()) return a.error();
      out.addresses.push_back(std::move(*a));
    } else if (SameName(c.name, "LOAD_BALANCE")) {
      out.load_balance = OnValue(c.atom);
    } else if (SameName(c.name, "FAILOVER")) {
      out.failover = OnValue(c.atom);
    }
  }
  return out;
}

// Fills the descriptor's fields from its tree.
base::Result<ConnectDescriptor> FromTree(NvPair tree) {
  ConnectDescriptor d;
  // Gathers the addresses that stand directly under DESCRIPTION, with the LOAD_BALANCE and
  // FAILOVER beside them. Each ADDRESS_LIST reads its own settings in ListFrom.
  AddressList direct;
  for (const auto& c : tree.list) {
    if (SameName(c.name, "ADDRESS")) {
      auto a = AddressFrom(c);
      if (!a.ok()) return a.error();
      direct.addresses.push_back(std::move(*a));
    } else if (SameName(c.name, "ADDRESS_LIST")) {
      auto l = ListFrom(c);
      if (!l.ok()) return l.error();
      d.address_lists.push_back(std::move(*l));
    } else if (SameName(c.name, "LOAD_BALANCE")) {
      direct.load_balance = OnValue(c.atom);
    } else if (SameName(c.name, "FAILOVER")) {
      direct.failover = OnValue(c.atom);
    }
  }
  // Direct addresses become the first list even when an ADDRESS_LIST is written before them. With
  // none, no empty list is added.
  if (!direct.addresses.empty()) d.address_lists.insert(d.address_lists.begin(), direct);
  if (const NvPair* cd = tree.Find("CONNECT_DATA")) {
    // An empty "(CONNECT_DATA=)" passes and leaves the fields below empty; only a plain value in
    // place of parameters is refused.
    if (!cd->is_list && !cd->atom.empty()) return Bad("CONNECT_DATA without parameters");
    // The path given to ValueAt begins with the pair's own name, so the name is passed as it was
    // written.
    d.service_name = cd->ValueAt({cd->name, "SERVICE_NAME"});
    d.sid = cd->ValueAt({cd->name, "SID"});
    d.instance_name = cd->ValueAt({cd->name, "INSTANCE_NAME"});
    d.server = cd->ValueAt({cd->name, "SERVER"});
  }
  // This move has to come last: `cd` and the values read through it point into `tree`.
  d.tree = std::move(tree);
  return d;
}

// One host of Easy Connect: a name or a bracketed IPv6 address, and the port after it.
struct HostItem {
  std::string host;
  // A view into the text given to ReadHostItem, which must outlive it. No value means no colon was
  // written; "host:" gives an empty value, which Port then refuses.
  std::optional<std::string_view> port;
};

// Brackets are what allow colons in a host. Without them the first colon ends the name, so
// "fe80::1" reads as host "fe80" with port ":1" and fails later in Port.
base::Result<HostItem> ReadHostItem(std::string_view item) {
  HostItem out;
  std::string_view rest;
  if (!item.empty() && item[0] == '[') {
    const size_t close = item.find(']');
    if (close == std::string_view::npos) return Bad("unclosed \"[\" in a host");
    out.host = std::string(item.substr(1, close - 1));
    if (out.host.empty()) return Bad("empty host");
    rest = item.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return Bad("text after an IPv6 host");
  } else {
    const size_t colon = item.find(':');
    out.host = std::string(item.substr(0, colon));
    if (!IsName(out.host)) return Bad("invalid host \"" + out.host + "\"");
    if (colon != std::string_view::npos) rest = item.substr(colon);
  }
  // Here `rest` is either empty or starts with ":", which is dropped. For "[::1]:1600" it is
  // ":1600" and the port becomes "1600".
  if (!rest.empty()) out.port = rest.substr(1);
  return out;
}

// Splits the host part of Easy Connect into address lists: ";" separates lists, "," hosts;
// a ":port" after a host applies to it and to the hosts before it that have none.
base::Result<std::vector<AddressList>> HostLists(std::string_view hosts,
                                                 const std::string& protocol) {
  std::vector<AddressList> lists;
  for (std::string_view group : Split(hosts, ';')) {
    AddressList list;
    // Starts at zero for each group, so a port never reaches back across a ";".
    size_t waiting = 0;  // hosts at the end of `list` still without a port
    for (std::string_view piece : Split(group, ',')) {
      auto item = ReadHostItem(piece);
      if (!item.ok()) return item.error();
      NetAddress a;
      a.protocol = protocol;
      a.host = item->host;
      list.addresses.push_back(a);
      ++waiting;
      if (!item->port) continue;
      auto port = Port(*item->port);
      if (!port.ok()) return port.error();
      // Hands the port to the hosts still waiting, this one included. In "h1,h2:1530,h3" two are
      // waiting at h2, so indexes 0 and 1 get 1530, and h3 keeps 1521.
      for (size_t i = list.addresses.size() - waiting; i < list.addresses.size(); ++i) {
        list.addresses[i].port = *port;
      }
      waiting = 0;
    }
    lists.push_back(std::move(list));
  }
  return lists;
}

}  // namespace

std::string NetAddress::ToString() const {
  return NvPair::List("ADDRESS", {NvPair::Atom("PROTOCOL", protocol), NvPair::Atom("HOST", host),
                                  NvPair::Atom("PORT", std::to_string(port))})
      .ToString();
}

// Flattens the lists into copies; which addresses belonged together and their balancing settings
// are not part of the result.
std::vector<NetAddress> ConnectDescriptor::Addresses() const {
  std::vector<NetAddress> out;
  for (const auto& l : address_lists) out.insert(out.end(), l.addresses.begin(), l.addresses.end());
  return out;
}

// Works on a copy, so the descriptor itself stays as parsed and can be used again with other
// pairs. The pairs are appended without looking for ones of the same name.
std::string ConnectDescriptor::TextWithConnectData(const std::vector<NvPair>& extra) const {
  NvPair copy = tree;
  NvPair* cd = copy.Find("CONNECT_DATA");
  if (!cd) {
    copy.list.push_back(NvPair::List("CONNECT_DATA"));
    // Taken after the push, since growing the vector may move its elements.
    cd = &copy.list.back();
  }
  // A CONNECT_DATA parsed from an empty value may not be marked as a list yet, and the added pairs
  // need it to be one.
  cd->is_list = true;
  cd->atom.clear();
  for (const auto& p : extra) cd->list.push_back(p);
  return copy.ToString();
}

base::Result<ConnectDescriptor> ParseDescriptor(std::string_view text) {
  auto pair = ParseNvPair(text);
  if (!pair.ok()) return pair.error();
  NvPair tree = std::move(*pair);
  // A lone address or address list is wrapped in a DESCRIPTION so that FromTree sees one shape. It
  // has no CONNECT_DATA, so service and SID stay empty.
  if (SameName(tree.name, "ADDRESS") || SameName(tree.name, "ADDRESS_LIST")) {
    tree = NvPair::List("DESCRIPTION", {std::move(tree)});
  } else if (SameName(tree.name, "DESCRIPTION_LIST")) {
    return Bad("DESCRIPTION_LIST is not supported; give one DESCRIPTION");
  } else if (!SameName(tree.name, "DESCRIPTION")) {
    return Bad("a connect descriptor starts with DESCRIPTION, not " + tree.name);
  }
  if (!tree.is_list) return Bad("DESCRIPTION without parameters");
  return FromTree(std::move(tree));
}

// Cuts the text from the outside in: scheme, then parameters, then hosts, then the service part.
// Whitespace is dropped everywhere beforehand, so " db : 1521 / svc " reads as "db:1521/svc". The
// views used below point into `s`, which must not change after this loop.
base::Result<ConnectDescriptor> ParseEasyConnect(std::string_view text) {
  std::string s;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) s.push_back(c);
  }
  std::string_view rest = s;
  std::string protocol = "TCP";
  size_t scheme = rest.find("://");
  // The "://" counts as a scheme only if its slash is the first one in the text, so one that comes
  // after a service name, as in a parameter value, is left alone.
  if (scheme != std::string_view::npos && rest.find('/') == scheme + 1) {
    protocol = Upper(rest.substr(0, scheme));
    if (protocol != "TCP" && protocol != "TCPS") {
      return Bad("unsupported protocol \"" + std::string(rest.substr(0, scheme)) + "\"");
    }
    rest.remove_prefix(scheme + 3);
  } else if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
  }
  std::string_view params;
  // Parameters come off before the search for "/", because a value such as a wallet directory may
  // hold slashes of its own.
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    params = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  // The host part ends at the first "/" outside brackets.
  size_t slash = 0;
  bool bracket = false;
  while (slash < rest.size() && (bracket || rest[slash] != '/')) {
    if (rest[slash] == '[') bracket = true;
    if (rest[slash] == ']') bracket = false;
    ++slash;
  }
  auto lists = HostLists(rest.substr(0, slash), protocol);
  if (!lists.ok()) return lists.error();
  std::string service, server, instance;
  if (slash < rest.size()) {
    std::string_view tail = rest.substr(slash + 1);
    // The instance is cut off before the colon is sought. "svc:POOLED/inst1" gives instance
    // "inst1", then server "POOLED", then service "svc". A third slash would land in the instance
    // name and fail its check.
    size_t second = tail.find('/');
    if (second != std::string_view::npos) {
      instance = std::string(tail.substr(second + 1));
      tail = tail.substr(0, second);
      if (!IsName(instance)) return Bad("invalid instance name \"" + instance + "\"");
    }
    size_t colon = tail.find(':');
    if (colon != std::string_view::npos) {
      server = Upper(tail.substr(colon + 1));
      if (server != "DEDICATED" && server != "SHARED" && server != "POOLED") {
        return Bad("invalid server type \"" + std::string(tail.substr(colon + 1)) + "\"");
      }
      tail = tail.substr(0, colon);
    }
    service = std::string(tail);
    // The service may be empty, as in "db:1521/", but text that is present must be a name.
    if (!service.empty() && !IsName(service)) {
      return Bad("invalid service name \"" + service + "\"");
    }
  }

  NvPair tree = NvPair::List("DESCRIPTION");
  std::vector<NvPair> security;
  for (std::string_view pair : Split(params, '&')) {
    // Covers a string without parameters as well as a doubled or trailing "&".
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return Bad("parameter without \"=\": " + std::string(pair));
    std::string key = Upper(Trim(pair.substr(0, eq)));
    std::string value = Trim(pair.substr(eq + 1));
    // The length test keeps a single quote character from counting as both the opening and the
    // closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // Stays false for a key in neither table, which is then left out without an error. A new
    // parameter therefore has to be added to one of the tables to reach the descriptor.
    bool placed = false;
    for (auto k : kDescriptionParams) {
      if (key == k) {
        tree.list.push_back(NvPair::Atom(key, value));
        placed = true;
      }
    }
    for (auto k : kSecurityParams) {
      if (!placed && key == k) {
        security.push_back(NvPair::Atom(key, value));
        placed = true;
      }
    }
  }
  // With a single list the addresses go straight under DESCRIPTION; with several, each gets its
  // own ADDRESS_LIST. LOAD_BALANCE is added at the matching level, where there is more than one
  // host: "h1,h2" puts it under DESCRIPTION, "h1,h2;h3" inside the first list only.
  const bool several = lists->size() > 1;
  if (!several && (*lists)[0].addresses.size() > 1) {
    tree.list.push_back(NvPair::Atom("LOAD_BALANCE", "ON"));
  }
  for (const auto& list : *lists) {
    std::vector<NvPair> addresses;
    if (several && list.addresses.size() > 1) {
      addresses.push_back(NvPair::Atom("LOAD_BALANCE", "ON"));
    }
    for (const auto& a : list.addresses) {
      addresses.push_back(NvPair::List(
          "ADDRESS", {NvPair::Atom("PROTOCOL", a.protocol), NvPair::Atom("HOST", a.host),
                      NvPair::Atom("PORT", std::to_string(a.port))}));
    }
    if (several) {
      tree.list.push_back(NvPair::List("ADDRESS_LIST", std::move(addresses)));
    } else {
      for (auto& a : addresses) tree.list.push_back(std::move(a));
    }
  }
  // SERVICE_NAME is written even when empty, while SERVER and INSTANCE_NAME appear only when
  // given.
  std::vector<NvPair> connect_data{NvPair::Atom("SERVICE_NAME", service)};
  if (!server.empty()) connect_data.push_back(NvPair::Atom("SERVER", server));
  if (!instance.empty()) connect_data.push_back(NvPair::Atom("INSTANCE_NAME", instance));
  tree.list.push_back(NvPair::List("CONNECT_DATA", std::move(connect_data)));
  if (!security.empty()) tree.list.push_back(NvPair::List("SECURITY", std::move(security)));
  // The fields are read back from the finished tree rather than set here, so they cannot disagree
  // with the text that Text() returns.
  return FromTree(std::move(tree));
}

// Empty text is a success of kind kDefault with an empty descriptor, so callers must look at
// `kind` before using the result.
base::Result<ConnectString> ParseConnectString(std::string_view text) {
  std::string trimmed = Trim(text);
  ConnectString out;
  if (trimmed.empty()) return out;
  if (trimmed.front() == '(') {
    auto d = ParseDescriptor(trimmed);
    if (!d.ok()) return d.error();
    out.kind = ConnectString::Kind::kDescriptor;
    out.descriptor = std::move(*d);
    return out;
  }
  // A name with none of these separators is an alias, never a host: "db" is looked up, while
  // "//db" or "db/" is Easy Connect. Inner spaces are not removed on this path, so "na me" is
  // refused.
  if (trimmed.find(':') == std::string::npos && trimmed.find('/') == std::string::npos &&
      trimmed.find(',') == std::string::npos && trimmed.find('?') == std::string::npos) {
    if (!IsName(trimmed)) return Bad("invalid net service name \"" + trimmed + "\"");
    out.kind = ConnectString::Kind::kAlias;
    out.alias = trimmed;
    return out;
  }
  auto d = ParseEasyConnect(trimmed);
  if (!d.ok()) return d.error();
  out.kind = ConnectString::Kind::kEasyConnect;
  out.descriptor = std::move(*d);
  return out;
}

// Only builds the path; whether the file exists shows when it is loaded. The local `base` does not
// hide the namespace, because a name before "::" is not looked up among variables.
std::string TnsNamesPath(const std::string& dir) {
  std::string base = dir.empty() ? base::GetEnv("TNS_ADMIN") : dir;
  if (base.empty()) return "";
  return base + "/tnsnames.ora";
}

base::Result<ConnectDescriptor> ResolveAlias(std::string_view alias, const std::string& dir) {
  const std::string path = TnsNamesPath(dir);
  if (path.empty()) {
    return Bad("cannot resolve the net service name \"" + std::string(alias) +
               "\": no tnsnames.ora (TNS_ADMIN is not set)");
  }
  auto names = TnsNames::Load(path);
  if (!names.ok())
    return base::Error::Wrap("cannot resolve \"" + std::string(alias) + "\"", names.error());
  // Points into `names`, so it is used only while that stays alive.
  const NvPair* entry = names->Find(alias);
  if (!entry) {
    return Bad("the net service name \"" + std::string(alias) + "\" is not in " + path);
  }
  // An entry without parentheses is Easy Connect text. It is not looked up again: a bare name here
  // is read as a host, not as another alias.
  if (!entry->is_list) {
    auto d = ParseEasyConnect(entry->atom);
    if (!d.ok()) return base::Error::Wrap(std::string(alias) + " in " + path, d.error());
    return d;
  }
  if (entry->list.size() != 1) {
    return Bad("the entry of \"" + std::string(alias) + "\" in " + path +
               " must hold one descriptor");
  }
  // Going through text again gives the entry the same wrapping and checks as a descriptor typed by
  // the user.
  auto d = ParseDescriptor(entry->list[0].ToString());
  if (!d.ok()) return base::Error::Wrap(std::string(alias) + " in " + path, d.error());
  return d;
}

base::Result<ConnectDescriptor> ResolveConnectString(std::string_view text,
                                                     const std::string& dir) {
  auto cs = ParseConnectString(text);
  if (!cs.ok()) return cs.error();
  switch (cs->kind) {
    case ConnectString::Kind::kDefault:
      return Bad(
          "an empty connect string names the local default database, which has no "
          "network address");
    case ConnectString::Kind::kAlias:
      return ResolveAlias(cs->alias, dir);
    // Both kinds already carry a finished descriptor, so no file is read for them.
    case ConnectString::Kind::kEasyConnect:
    case ConnectString::Kind::kDescriptor:
      break;
  }
  return std::move(cs->descriptor);
}

}  // namespace oranet
