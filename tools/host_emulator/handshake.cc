/*
 * Splits a handshake line on its bars, then checks the fields from left to right and stops at the
 * first bad one. The version list check reuses the same splitting and number parsing.
 */
#include "tools/host_emulator/handshake.h"

#include <vector>

#include "base/format.h"

namespace host_emulator {
namespace {

// Keeps empty fields: "a||b" gives three and an empty line gives one, so the field count is always
// the separators plus one.
std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t bar = line.find(separator, start);
    fields.push_back(line.substr(start, bar == std::string::npos ? bar : bar - start));
    if (bar == std::string::npos) return fields;
    start = bar + 1;
  }
}

std::optional<int> ParseInt(const std::string& s) {
  // Nine digits reach at most 999999999, which fits a 32-bit int, so the sum below cannot
  // overflow.
  if (s.empty() || s.size() > 9) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::string Handshake::Target() const { return network + ":" + address; }

base::Result<Handshake> ParseHandshakeLine(const std::string& line) {
  std::vector<std::string> f = Split(line, '|');
  if (f.size() != 6 && f.size() != 7) {
    return base::Errorf("handshake line %q has %d fields, want 6 or 7", line, f.size());
  }
  Handshake h;
  std::optional<int> core = ParseInt(f[0]);
  if (!core || *core != 1) return base::Errorf("unsupported core protocol version %q", f[0]);
  h.core_version = *core;
  std::optional<int> app = ParseInt(f[1]);
  if (!app) return base::Errorf("invalid application protocol version %q", f[1]);
  h.app_version = *app;
  h.network = f[2];
  h.address = f[3];
  if (h.network != "unix") return base::Errorf("unsupported network %q", h.network);
  if (h.address.empty() || h.address[0] != '/') {
    return base::Errorf("unix socket address %q is not an absolute path", h.address);
  }
  h.protocol = f[4];
  if (h.protocol != "grpc") return base::Errorf("unsupported plugin protocol %q", h.protocol);
  h.server_cert = f[5];
  if (f.size() == 7) h.multiplex = f[6];
  return h;
}

bool VersionOffered(const std::string& offered, int version) {
  for (const std::string& v : Split(offered, ',')) {
    // An entry that is not a number parses to nullopt, which equals no version, so it is passed
    // over and the search goes on.
    if (ParseInt(v) == version) return true;
  }
  return false;
}

}  // namespace host_emulator
