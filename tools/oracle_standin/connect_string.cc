#include "tools/oracle_standin/connect_string.h"

#include <cctype>

namespace oracle_standin {
namespace {

bool NameChars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') {
      return false;
    }
  }
  return true;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// SERVICE_NAME=... (or SID=...) of a descriptor whose parentheses balance.
MaybeError ParseDescriptor(std::string_view text, ConnectTarget* out) {
  int depth = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')' && --depth < 0) return Ora(12154);
  }
  if (depth != 0) return Ora(12154);
  std::string upper = Upper(text);
  std::string compact;
  for (char c : upper) {
    if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
  }
  if (compact.find("(DESCRIPTION") != 0 && compact.find("(ADDRESS") != 0) return Ora(12154);
  for (const char* key : {"(SERVICE_NAME=", "(SID="}) {
    size_t at = compact.find(key);
    if (at == std::string::npos) continue;
    size_t b = at + std::string_view(key).size();
    size_t e = compact.find(')', b);
    std::string value = compact.substr(b, e - b);
    // Keep the original spelling of the value.
    out->service = value;
    return std::nullopt;
  }
  out->service.clear();
  return std::nullopt;
}

// host, host:port, [v6]:port, and comma/semicolon host lists.
bool HostPart(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '[') {
      size_t close = s.find(']', i);
      if (close == std::string_view::npos) return false;
      i = close + 1;
      continue;
    }
    char c = s[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.' &&
        c != ',' && c != ';' && c != ':') {
      return false;
    }
    if (c == ':') {
      size_t j = i + 1;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      if (j == i + 1) return false;
      i = j;
      continue;
    }
    ++i;
  }
  return true;
}

}  // namespace

MaybeError ParseConnectString(std::string_view text, ConnectTarget* out) {
  *out = {};
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  if (text.empty()) return std::nullopt;
  if (text.front() == '(') return ParseDescriptor(text, out);
  size_t scheme = text.find("://");
  if (scheme != std::string_view::npos) {
    std::string proto = Upper(text.substr(0, scheme));
    if (proto != "TCP" && proto != "TCPS") return Ora(12154);
    text.remove_prefix(scheme + 1);  // keep the "//"
  }
  bool slashes = text.substr(0, 2) == "//";
  if (slashes) text.remove_prefix(2);
  size_t query = text.find('?');
  if (query != std::string_view::npos) text = text.substr(0, query);
  size_t slash = text.find('/');
  std::string_view host = text.substr(0, slash);
  if (slash == std::string_view::npos) {
    // A bare name is a net service name; host:port is Easy Connect to the default service.
    if (!slashes && scheme == std::string_view::npos && host.find(':') == std::string_view::npos &&
        host.find(',') == std::string_view::npos) {
      if (!NameChars(host)) return Ora(12154);
      out->service = std::string(host);
      out->alias = true;
      return std::nullopt;
    }
    if (!HostPart(host)) return Ora(12154);
    return std::nullopt;
  }
  if (!HostPart(host)) return Ora(12154);
  std::string_view rest = text.substr(slash + 1);
  std::string_view instance;
  size_t second = rest.find('/');
  if (second != std::string_view::npos) {
    instance = rest.substr(second + 1);
    rest = rest.substr(0, second);
    if (!NameChars(instance)) return Ora(12154);
  }
  size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    std::string type = Upper(rest.substr(colon + 1));
    if (type != "DEDICATED" && type != "SHARED" && type != "POOLED") return Ora(12154);
    rest = rest.substr(0, colon);
  }
  if (!rest.empty() && !NameChars(rest)) return Ora(12154);
  out->service = std::string(rest);
  return std::nullopt;
}

}  // namespace oracle_standin
