#include "dbutil/query.h"

namespace dbutil {

std::string ParseQuery(const base::QueryParams* params, std::string_view query) {
  if (params == nullptr || params->empty()) return std::string(query);
  return base::QueryHelper(query, *params);
}

base::Status ExecuteTxQuery(const base::Context& ctx, sql::Tx& tx, const base::QueryParams* params,
                            std::string_view query) {
  auto stmt = tx.PrepareContext(ctx, ParseQuery(params, query));
  if (!stmt.ok()) return stmt.error();
  auto result = (*stmt)->ExecContext(ctx);
  (void)(*stmt)->Close();  // released on every path; its own error changes nothing
  if (!result.ok()) return result.error();
  return base::OkStatus();
}

}  // namespace dbutil
