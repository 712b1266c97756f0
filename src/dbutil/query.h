// Running one statement text of a statement list inside the caller's transaction, after its
// placeholders are filled in. Values are spliced in as text, never bound: the operator's text
// decides where they go. A transaction is used from one thread at a time (the caller's).
#ifndef DBUTIL_QUERY_H_
#define DBUTIL_QUERY_H_

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/placeholders.h"
#include "base/result.h"
#include "sql/db.h"

namespace dbutil {

// `query` unchanged when `values` is null or empty, otherwise FillPlaceholders(query, *values).
std::string FillQueryPlaceholders(const base::PlaceholderValues* values, std::string_view query);

// Prepares the filled-in `query` on `tx`, executes it without bind arguments and closes the
// statement whatever the execution gave; returns the preparation's or execution's error as it is.
base::Status ExecuteTxQuery(const base::Context& ctx, sql::Tx& tx,
                            const base::PlaceholderValues* values, std::string_view query);

}  // namespace dbutil

#endif  // DBUTIL_QUERY_H_
