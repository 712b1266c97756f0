// The text form's escaping of values on arbitrary texts, with and without quote escaping. A
// value that needs nothing comes out unchanged; any other comes out as valid UTF-8 made of
// printable characters only (controls and other non-printable characters as escapes), with
// every double quote escaped when asked. Quoted values are one literal of printable
// characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/quote.h"
#include "base/utf8.h"
#include "fuzz/fuzz_check.h"
#include "logging/text_form.h"

namespace {

// True when every character of `s` is printable and none is a double quote; a byte that is not
// UTF-8 counts as U+FFFD, which is printable.
bool NeedsNothing(std::string_view s) {
  while (!s.empty()) {
    size_t n;
    const char32_t r = base::DecodeRune(s, &n);
    if (r == '"' || !base::IsPrint(r)) return false;
    s.remove_prefix(n);
  }
  return true;
}

void CheckEscaped(std::string_view s, bool escape_quotes) {
  std::string out;
  logging::AppendEscapedForOutput(&out, s, escape_quotes);
  if (NeedsNothing(s)) {
    FUZZ_CHECK(out == s);
    return;
  }
  FUZZ_CHECK(base::ValidUTF8(out));
  std::string_view rest = out;
  char32_t previous = 0;
  while (!rest.empty()) {
    size_t n;
    const char32_t r = base::DecodeRune(rest, &n);
    FUZZ_CHECK(base::IsPrint(r));
    if (r == '"' && escape_quotes) FUZZ_CHECK(previous == '\\');
    previous = r;
    rest.remove_prefix(n);
  }
}

// A quoted value (the Quote wrapper, and %q in messages) is one double-quoted literal of
// printable characters: quotes and backslashes inside escaped, invalid bytes as \x escapes.
void CheckQuoted(std::string_view s) {
  const std::string q = base::Quote(s);
  FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  FUZZ_CHECK(base::ValidUTF8(q));
  std::string_view inner(q.data() + 1, q.size() - 2);
  while (!inner.empty()) {
    size_t n;
    const char32_t r = base::DecodeRune(inner, &n);
    FUZZ_CHECK(base::IsPrint(r));
    if (r == '\\') {
      // An escape: the next character belongs to it.
      FUZZ_CHECK(n < inner.size());
      inner.remove_prefix(n);
      base::DecodeRune(inner, &n);
    } else {
      FUZZ_CHECK(r != '"');
    }
    inner.remove_prefix(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  CheckEscaped(in, false);
  CheckEscaped(in, true);
  CheckQuoted(in);
  return 0;
}
