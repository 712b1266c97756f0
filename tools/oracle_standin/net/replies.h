// The replies every call of a network session may end with: the status of a call that
// returns nothing, and the error information that ends an execute or fetch or reports a
// failure, each with the end-of-call flags (a transaction in progress). Pure functions.
#ifndef TOOLS_ORACLE_STANDIN_NET_REPLIES_H_
#define TOOLS_ORACLE_STANDIN_NET_REPLIES_H_

#include <cstdint>

#include "oranet/ttc_reply.h"
#include "oranet/ttc_writer.h"
#include "tools/oracle_standin/connection.h"
#include "tools/oracle_standin/ora_error.h"

namespace oracle_standin::net {

// The end-of-call flags of `conn`'s state.
uint32_t CallStatus(const Connection& conn);
void WriteStatus(const Connection& conn, oranet::Writer& w);
// The error information: `error` (nothing: success), the cursor, rows and error position.
void WriteErrorInfo(const Connection& conn, const MaybeError& error, uint16_t cursor_id,
                    uint64_t row_count, int16_t position, const oranet::ttc::Dialect& d,
                    oranet::Writer& w);

}  // namespace oracle_standin::net

#endif  // TOOLS_ORACLE_STANDIN_NET_REPLIES_H_
