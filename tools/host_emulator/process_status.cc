/*
 * Reads single facts about a process from the text files under /proc.
 */
#include "tools/host_emulator/process_status.h"

#include <filesystem>
#include <fstream>

namespace host_emulator {

long ProcStatus(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon makes the whole field name match. stol skips the blanks and stops at the unit, so
    // "VmRSS:   1234 kB" gives 1234.
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

int ThreadsNamed(pid_t pid, std::string_view name) {
  int n = 0;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    // Linux cuts thread names to 15 characters, so a longer `name` matches nothing.
    n += line == name;
  }
  return n;
}

}  // namespace host_emulator
