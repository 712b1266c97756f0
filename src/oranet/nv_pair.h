// Oracle Net's name-value syntax, the language of connect descriptors, tnsnames.ora entries
// and the listener's refusals: "(NAME=value)" where a value is either an atom (plain or
// double-quoted text) or a list of further pairs. Names compare without regard to case.
// Parsing is a pure function with a bound on nesting; an NvPair is a plain value.
#ifndef ORANET_NV_PAIR_H_
#define ORANET_NV_PAIR_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace oranet {

struct NvPair {
  std::string name;
  std::string atom;          // the value when `list` is empty
  std::vector<NvPair> list;  // the value when it is a list of pairs
  bool is_list = false;

  static NvPair Atom(std::string name, std::string value);
  static NvPair List(std::string name, std::vector<NvPair> children = {});

  // The first child called `name` (any case), or null.
  const NvPair* Find(std::string_view name) const;
  NvPair* Find(std::string_view name);
  // The pair reached by following `path` from this one (its first element names this pair),
  // or null.
  const NvPair* FindPath(std::initializer_list<std::string_view> path) const;
  // The atom at `path`, or "" when there is none.
  std::string ValueAt(std::initializer_list<std::string_view> path) const;
  // The pair in the syntax it came from, without white space; atoms that need it are quoted.
  std::string ToString() const;
};

// Parses one pair; the whole of `text` must be that pair (white space around is allowed).
base::Result<NvPair> ParseNvPair(std::string_view text);

// True when `a` and `b` are the same name in any case.
bool SameName(std::string_view a, std::string_view b);

}  // namespace oranet

#endif  // ORANET_NV_PAIR_H_
