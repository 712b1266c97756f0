// Texts of the host emulator that must stay on one line: a message with its line breaks
// escaped, and why a text is not JSON. Pure functions; safe from any thread.
#ifndef TOOLS_HOST_EMULATOR_JSON_TEXT_H_
#define TOOLS_HOST_EMULATOR_JSON_TEXT_H_

#include <string>

namespace host_emulator {

// `text` with its line breaks written as \n and \r, so that it stays on one line.
std::string OneLine(const std::string& text);

// Why `json` is not JSON, on one line with the place it went wrong ("parse error at line L,
// column C: ..."); empty when it is JSON.
std::string JSONSyntaxError(const std::string& json);

}  // namespace host_emulator

#endif  // TOOLS_HOST_EMULATOR_JSON_TEXT_H_
