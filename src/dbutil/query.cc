/*
 * Fills a statement's placeholders, then prepares, executes and closes it on the caller's
 * transaction, which is neither committed nor rolled back here.
 */
#include "dbutil/query.h"

namespace dbutil {

std::string FillQueryPlaceholders(const base::PlaceholderValues* values, std::string_view query) {
  if (values == nullptr || values->empty()) return std::string(query);
  return base::FillPlaceholders(query, *values);
}

base::Status ExecuteTxQuery(const base::Context& ctx, sql::Tx& tx,
                            const base::PlaceholderValues* values, std::string_view query) {
  auto stmt = tx.PrepareContext(ctx, FillQueryPlaceholders(values, query));
  // A failed preparation leaves no statement to close.
  if (!stmt.ok()) return stmt.error();
  // The outcome is kept, not returned at once, so that Close runs before a failure is reported.
  auto result = (*stmt)->ExecContext(ctx);
  (void)(*stmt)->Close();  // released on every path; its own error changes nothing
  if (!result.ok()) return result.error();
  return base::OkStatus();
}

}  // namespace dbutil
