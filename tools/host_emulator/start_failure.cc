/*
 * Turns a failed start into text for an operator. StartFailureReport first waits for the plugin's
 * end, then for its pipes to close, and only then takes the kept standard error, which LastLines
 * cuts down to its closing lines.
 */
#include "tools/host_emulator/start_failure.h"

#include <deque>
#include <sstream>

#include "base/format.h"

namespace host_emulator {

std::vector<std::string> LastLines(const std::string& text, size_t n) {
  std::deque<std::string> kept;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    kept.push_back(line);
    // Holds at most `n` lines between rounds; with n = 0 each line is dropped again at once.
    if (kept.size() > n) kept.pop_front();
  }
  return {kept.begin(), kept.end()};
}

std::string StartFailureReport(const std::string& step, const std::string& why,
                               PluginProcess& plugin, std::chrono::milliseconds wait,
                               bool with_stderr) {
  // `wait` bounds each of the two waits separately, so the report can take up to twice that long.
  base::Result<ExitStatus> exit = plugin.Wait(wait);
  // What it wrote before it ended is all there once both pipes are closed.
  if (exit.ok()) (void)plugin.WaitForOutputEnd(wait);
  std::string out = base::Format("%s: FAILED: %s (the plugin: %s)\n", step, why,
                                 exit.ok() ? exit->Text() : std::string("still running"));
  if (!with_stderr) return out;
  std::vector<std::string> lines = LastLines(plugin.Stderr(), kStartFailureLines);
  if (lines.empty()) out += "plugin stderr: (nothing)\n";
  for (const std::string& line : lines) out += "plugin stderr: " + line + "\n";
  return out;
}

}  // namespace host_emulator
