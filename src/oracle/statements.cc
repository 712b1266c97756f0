/*
 * Prepares the engine's inputs: statement texts are cleaned and optionally split, a revocation
 * list is chosen, a config flag is read and an expiry time is printed. Revocation reuses the
 * general parser for statements sent by the host and bypasses it for built-in lists. No function
 * changes its arguments.
 */
#include "oracle/statements.h"

#include <chrono>

#include "base/format.h"
#include "base/strconv.h"
#include "dbutil/statement_list.h"
#include "dbutil/trim.h"
#include "oracle/builtin_statements.h"

namespace oracle {

const base::Error& ErrEmptyCreationStatement() {
  // Built on first use and never freed, so the reference stays valid even during static
  // destruction at exit.
  static const base::Error* err = new base::Error(base::Error::New("empty creation statements"));
  return *err;
}

std::vector<std::string> ParseStatements(const std::vector<std::string>& statements, bool split) {
  std::vector<std::string> out;
  auto add = [&out](std::string_view piece) {
    piece = dbutil::TrimSpace(piece);
    if (!piece.empty()) out.emplace_back(piece);
  };
  for (const std::string& text : statements) {
    if (!split) {
      // Without `split`, " A; B " stays one statement, "A; B".
      add(text);
      continue;
    }
    for (const std::string& piece : dbutil::ParseStatementList(text, ";")) add(piece);
  }
  return out;
}

RevocationStatements GetRevocationStatements(const std::vector<std::string>& statements, bool split,
                                             bool disconnect_sessions) {
  // The test is on the raw list: a single blank text gives an empty result with `builtin` false,
  // not the defaults.
  if (!statements.empty()) return {ParseStatements(statements, split), false};
  if (split && disconnect_sessions) return {DefaultRevocationStatements(), true};
  return {DefaultSessionRevocationStatements(), true};
}

base::Result<bool> CoerceToBool(const nlohmann::json& config, std::string_view key, bool fallback) {
  if (!config.is_object()) return fallback;
  auto it = config.find(key);
  if (it == config.end()) return fallback;
  // Numbers and an explicit null match neither type test and end in the error; null does not count
  // as absent.
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_string()) return base::ParseBoolOrError(it->get_ref<const std::string&>());
  return base::Errorf("invalid type for key [%s]", key);
}

std::string FormatExpiration(const dbplugin::Instant& instant) {
  using namespace std::chrono;
  const sys_seconds at = instant.ToSysSeconds();
  // floor rounds towards the earlier day, which keeps the time of day non-negative before 1970: -1
  // s gives 1969-12-31 23:59:59.
  const sys_days day = floor<days>(at);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> time(at - day);
  return base::Format("%04d-%02d-%02d %02d:%02d:%02d+0000", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                      time.hours().count(), time.minutes().count(), time.seconds().count());
}

}  // namespace oracle
