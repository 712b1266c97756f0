// What a host can tell an operator about a plugin that did not get through its start: how it
// ended and the last lines it wrote on standard error, which is where a plugin says why. Reads
// a PluginProcess, which is thread-safe; the functions keep no state.
#ifndef TOOLS_HOST_EMULATOR_START_FAILURE_H_
#define TOOLS_HOST_EMULATOR_START_FAILURE_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "tools/host_emulator/plugin_process.h"

namespace host_emulator {

// How many lines of the plugin's standard error a report shows.
inline constexpr size_t kStartFailureLines = 10;

// The last `n` lines of `text` that hold more than white space, oldest first, without their
// line feeds.
std::vector<std::string> LastLines(const std::string& text, size_t n);

// The report on a failed start: "STEP: FAILED: WHY (the plugin: HOW IT ENDED)", then with
// `with_stderr` one line "plugin stderr: LINE" for each of the last kStartFailureLines lines
// of its standard error. Waits up to `wait` for the plugin to end; one that is still running
// then is reported as such.
std::string StartFailureReport(const std::string& step, const std::string& why,
                               PluginProcess& plugin, std::chrono::milliseconds wait,
                               bool with_stderr);

}  // namespace host_emulator

#endif  // TOOLS_HOST_EMULATOR_START_FAILURE_H_
