/*
 * Turns tnsnames.ora text into a map from upper-case names to parsed values. AddText joins
 * physical lines into entries, parses each one and stores it under its names; an IFILE entry goes
 * through AddFile, which calls AddText again one level deeper on the same map. The first
 * unreadable file or malformed entry ends the whole load with an error.
 */
#include "oranet/tnsnames.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "oranet/text.h"

namespace oranet {
namespace {

constexpr int kMaxIncludeDepth = 4;

// The line without a comment: "#" starts one anywhere.
std::string_view StripComment(std::string_view line) {
  size_t hash = line.find('#');
  return hash == std::string_view::npos ? line : line.substr(0, hash);
}

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

base::Result<TnsNames> TnsNames::Load(const std::string& path) {
  TnsNames names;
  if (auto st = names.AddFile(path, 0); !st.ok()) return st.error();
  return names;
}

base::Result<TnsNames> TnsNames::Parse(std::string_view text, const std::string& dir) {
  TnsNames names;
  if (auto st = names.AddText(text, dir, 0); !st.ok()) return st.error();
  return names;
}

const NvPair* TnsNames::Find(std::string_view name) const {
  auto it = entries_.find(Upper(Trim(name)));
  return it == entries_.end() ? nullptr : &it->second;
}

base::Status TnsNames::AddFile(const std::string& path, int depth) {
  std::ifstream in(path);
  if (!in) return base::Error::New("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return AddText(text.str(), DirOf(path), depth);
}

base::Status TnsNames::AddText(std::string_view text, const std::string& dir, int depth) {
  // Gather entries: a line that starts in column one begins the next entry.
  std::vector<std::string> entries;
  for (std::string_view raw : Split(text, '\n')) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string line = Trim(StripComment(raw));
    if (line.empty()) continue;
    // The raw line decides, because trimming has already removed the indentation from `line`. It
    // cannot be empty here, since `line` is not.
    const char first = raw.front();
    const bool continuation = first == ' ' || first == '\t' || first == '(' || first == ')';
    if (continuation && !entries.empty()) {
      entries.back() += line;
    } else {
      entries.push_back(line);
    }
  }
  for (const auto& entry : entries) {
    auto pair = ParseNvPair("(" + entry + ")");
    if (!pair.ok()) {
      return base::Error::Wrap("tnsnames.ora entry \"" + entry.substr(0, 40) + "\"", pair.error());
    }
    std::string names = Upper(pair->name);
    if (names == "IFILE") {
      // The top file has depth 0, so includes at depths 0 to 3 are followed and one at depth 4 is
      // skipped without an error, which also ends the recursion of a file that includes itself.
      if (depth >= kMaxIncludeDepth) continue;
      std::string file = pair->atom;
      if (!file.empty() && file[0] != '/') file = dir + "/" + file;
      if (auto st = AddFile(file, depth + 1); !st.ok()) return st;
      continue;
    }
    // "a, b = ..." gives every name the same value.
    for (std::string_view piece : Split(names, ',')) {
      std::string name = Trim(piece);
      if (name.empty()) continue;
      NvPair value = *pair;
      value.name = name;
      // A later definition replaces an earlier one, and included entries count from where their
      // IFILE stands.
      entries_[name] = std::move(value);
    }
  }
  return base::OkStatus();
}

}  // namespace oranet
