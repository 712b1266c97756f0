/*
 * Takes a configuration file from the command line through a size-limited read, conversion to a
 * configuration map and CheckConfig, then prints the report. A file that cannot be read or
 * converted ends the run with status 1, since the later steps need the map. The connection attempt
 * comes last and only on request, because it makes sense only for settings that Initialize itself
 * would accept.
 */
#include "tools/host_emulator/check_config_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/format.h"
#include "base/result.h"
#include "tools/host_emulator/config_check.h"
#include "tools/host_emulator/connection_check.h"
#include "tools/host_emulator/json_text.h"

namespace host_emulator {
namespace {

constexpr char kUsage[] = "usage: plugin-host --check-config FILE [--connect]\n";

void Print(const std::string& label, const std::string& text) {
  std::printf("%s: %s\n", label.c_str(), OneLine(text).c_str());
}

// The text of the file at `path`, at most kMaxConfigFileBytes.
base::Result<std::string> ReadConfigFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Errorf("cannot read %s: %s", path, std::strerror(errno));
  // One byte more than the limit, so that a full file and an oversized one differ: 4194304 bytes
  // pass, while anything longer reads as 4194305 and is refused below.
  std::string text(kMaxConfigFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets eofbit and failbit, which is the normal case here; only
  // badbit means that reading failed.
  if (in.bad()) return base::Errorf("cannot read %s: %s", path, std::strerror(errno));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxConfigFileBytes) {
    return base::Errorf("%s is larger than %d bytes, which no configuration is", path,
                        kMaxConfigFileBytes);
  }
  return text;
}

}  // namespace

int CheckConfigCommand(const std::vector<std::string>& args) {
  std::string path;
  bool connect = false;
  // The option and the file name may come in either order; a second file name or an unknown option
  // ends in the usage text.
  for (const std::string& a : args) {
    if (a == "--connect") {
      connect = true;
    } else if (path.empty() && a.rfind("--", 0) != 0) {
      path = a;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (path.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Print("check-config", path);
  auto text = ReadConfigFile(path);
  if (!text.ok()) {
    Print("check-config", "FAILED: " + text.error().text());
    return 1;
  }
  auto config = ConfigFromJSON(*text);
  if (!config.ok()) {
    Print("check-config", "FAILED: " + path + ": " + config.error().text());
    return 1;
  }

  const ConfigReport report = CheckConfig(*config);
  for (const std::string& problem : report.problems) Print("problem", problem);
  for (const std::string& note : report.notes) Print("note", note);
  if (!report.sample_username.empty()) {
    Print("sample username",
          base::Format("%s (display name %q, role name %q)", report.sample_username,
                       kSampleDisplayName, kSampleRoleName));
  }
  // Counted apart from the report, because a failed connection adds a problem that CheckConfig
  // never saw.
  size_t problems = report.problems.size();
  if (connect && !report.initialize_checks_pass) {
    Print("connect", "skipped: Initialize fails before it connects");
  } else if (connect) {
    if (auto verified = VerifyConnection(*config, kConnectTimeout); verified.ok()) {
      Print("connect", "ok");
    } else {
      Print("problem", "connect: " + verified.error().text());
      problems++;
    }
  }
  if (problems == 0) {
    Print("check-config", "no problems");
    return 0;
  }
  Print("check-config", base::Format("%d problem%s", problems, problems == 1 ? "" : "s"));
  return 1;
}

}  // namespace host_emulator
