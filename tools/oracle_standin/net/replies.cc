/*
 * Builds the two call endings from the connection's state, taking the transaction flag from
 * CallStatus in both so that they cannot disagree.
 */
#include "tools/oracle_standin/net/replies.h"

namespace oracle_standin::net {

namespace ttc = oranet::ttc;

uint32_t CallStatus(const Connection& conn) {
  return conn.in_transaction() ? ttc::kCallStatusTxnInProgress : 0;
}

void WriteStatus(const Connection& conn, oranet::Writer& w) {
  ttc::Status s;
  s.call_status = CallStatus(conn);
  Encode(s, w);
}

void WriteErrorInfo(const Connection& conn, const MaybeError& error, uint16_t cursor_id,
                    uint64_t row_count, int16_t position, const ttc::Dialect& d,
                    oranet::Writer& w) {
  ttc::ErrorInfo info;
  info.call_status = CallStatus(conn);
  info.cursor_id = cursor_id;
  info.row_count = row_count;
  info.current_row = static_cast<uint32_t>(row_count);
  // Without an error, number, position and message keep ErrorInfo's defaults, so a caller's
  // `position` counts only together with an error.
  if (error) {
    info.number = static_cast<uint32_t>(error->code);
    info.position = position;
    info.message = error->Text() + "\n";
  }
  Encode(info, d, w);
}

}  // namespace oracle_standin::net
