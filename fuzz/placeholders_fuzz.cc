// Placeholder filling on texts built from the input: literal runs, placeholders of the names
// given, placeholders of other names, and near misses ("{{ name }}", "{{NAME}}"). Every given
// placeholder becomes its value as it is, and everything else stays as it was. Values and
// literal runs hold no braces here: what a value holding a placeholder turns into is a
// question of the statements' rules, not of filling.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "base/placeholders.h"
#include "fuzz/fuzz_check.h"

namespace {

std::string WithoutBraces(std::string s) {
  s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '{' || c == '}'; }), s.end());
  return s;
}

// A lower-case name: a letter, then letters and "_".
std::string Name(FuzzedDataProvider& in) {
  std::string name(1, static_cast<char>('a' + in.ConsumeIntegralInRange(0, 25)));
  for (int n = in.ConsumeIntegralInRange(0, 6); n > 0; n--) {
    const int c = in.ConsumeIntegralInRange(0, 26);
    name.push_back(c == 26 ? '_' : static_cast<char>('a' + c));
  }
  return name;
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  base::PlaceholderValues values;
  for (int n = in.ConsumeIntegralInRange(1, 4); n > 0; n--) {
    values[Name(in)] = WithoutBraces(in.ConsumeRandomLengthString(24));
  }
  std::string text, want;
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
      case 0: {
        const std::string literal = WithoutBraces(in.ConsumeRandomLengthString(16));
        text += literal;
        want += literal;
        break;
      }
      case 1: {
        auto it = values.begin();
        std::advance(it, in.ConsumeIntegralInRange<size_t>(0, values.size() - 1));
        text += "{{" + it->first + "}}";
        want += it->second;
        break;
      }
      case 2: {
        const std::string name = Name(in);
        const std::string placeholder = "{{" + name + "}}";
        text += placeholder;
        want += values.count(name) != 0 ? values[name] : placeholder;
        break;
      }
      case 3: {
        const std::string spaced = "{{ " + values.begin()->first + " }}";
        text += spaced;
        want += spaced;
        break;
      }
      default: {
        const std::string upper = "{{" + Upper(values.rbegin()->first) + "}}";
        text += upper;
        want += upper;
      }
    }
  }
  FUZZ_CHECK(base::FillPlaceholders(text, values) == want);
  FUZZ_CHECK(base::FillPlaceholders(text, {}) == text);
  return 0;
}
