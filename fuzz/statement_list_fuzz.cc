// The engine's reading of statement lists on lists built from the input. Statements joined by
// ";" and split again keep every statement that is not blank, trimmed, in order (unless the
// joined text happens to read as base64 or as a JSON list, which take precedence); a JSON list
// of them gives each element whole, ";" and all, and so does its base64 form; unsplit, each
// text is one statement. The raw input, as one list text, is read without harm.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "dbutil/statement_list.h"
#include "dbutil/trim.h"
#include "fuzz/fuzz_check.h"
#include "oracle/statements.h"

namespace {

using nlohmann::json;

std::vector<std::string> NonBlankTrimmed(const std::vector<std::string>& statements) {
  std::vector<std::string> out;
  for (const std::string& s : statements) {
    const std::string_view t = dbutil::TrimSpace(s);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// True when the list text `text` is read as base64 or as a JSON list (or null) rather than
// split at the separator.
bool ReadWhole(std::string_view text) {
  text = dbutil::TrimSpace(text);
  std::string compact;
  for (char c : text) {
    if (c != '\r' && c != '\n') compact.push_back(c);
  }
  if (!compact.empty() && base::Base64Decode(compact).ok()) return true;
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  return doc.is_array() || doc.is_null();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::string> statements, without_separator;
  for (int n = in.ConsumeIntegralInRange(0, 6); n > 0; n--) {
    statements.push_back(in.ConsumeRandomLengthString(32));
    std::string s = statements.back();
    std::erase(s, ';');
    without_separator.push_back(std::move(s));
  }

  std::string joined;
  for (size_t i = 0; i < without_separator.size(); i++) {
    if (i > 0) joined += ';';
    joined += without_separator[i];
  }
  if (!ReadWhole(joined)) {
    FUZZ_CHECK(oracle::ParseStatements({joined}, true) == NonBlankTrimmed(without_separator));
  }

  const std::string list = json(statements).dump(-1, ' ', false, json::error_handler_t::replace);
  std::vector<std::string> elements;
  for (const json& e : json::parse(list)) elements.push_back(e.get<std::string>());
  const std::vector<std::string> want = NonBlankTrimmed(elements);
  FUZZ_CHECK(oracle::ParseStatements({list}, true) == want);
  FUZZ_CHECK(oracle::ParseStatements({base::Base64Encode(list)}, true) == want);
  FUZZ_CHECK(oracle::ParseStatements(statements, false) == NonBlankTrimmed(statements));

  const std::string rest = in.ConsumeRemainingBytesAsString();
  (void)dbutil::ParseStatementList(rest, ";");
  (void)dbutil::ParseStatementList(rest, "");
  return 0;
}
