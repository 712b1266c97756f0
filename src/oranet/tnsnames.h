// tnsnames.ora: net service names mapped to connect descriptors (or Easy Connect texts).
// Entries are "name[,name...] = value" and may run over several lines (a continuation line
// starts with white space or a parenthesis); "#" starts a comment; "IFILE = path" includes
// another file (four levels deep at most). Names compare without regard to case. A loaded
// file is a plain value.
#ifndef ORANET_TNSNAMES_H_
#define ORANET_TNSNAMES_H_

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "oranet/nv_pair.h"

namespace oranet {

class TnsNames {
 public:
  // Reads the file at `path` and the files it includes.
  static base::Result<TnsNames> Load(const std::string& path);
  // Reads entries from `text`; `dir` is where relative IFILE paths start.
  static base::Result<TnsNames> Parse(std::string_view text, const std::string& dir);

  // The value of `name`: a list pair (a descriptor) or an atom (an Easy Connect text); null
  // when the name is not there.
  const NvPair* Find(std::string_view name) const;
  size_t size() const { return entries_.size(); }

 private:
  base::Status AddText(std::string_view text, const std::string& dir, int depth);
  base::Status AddFile(const std::string& path, int depth);

  std::map<std::string, NvPair> entries_;  // by upper-case name
};

}  // namespace oranet

#endif  // ORANET_TNSNAMES_H_
