// Reads a server's answer to one call from the data that arrives for it, message by message:
// the set-up answers, login parameters, warnings, describes, row headers and rows, the status
// or error information that ends a call, and the end-of-request marker of servers that send
// it. Data may come in any number of pieces; a message cut short waits for the next one, one
// that no server may send ends the reply with an error. What one reply may hold is bounded
// (bytes, rows), so a hostile server cannot make the client allocate without limit. Plain
// values; one thread.
#ifndef OCINET_REPLY_H_
#define OCINET_REPLY_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "oranet/ttc_reply.h"
#include "oranet/ttc_setup.h"

namespace ocinet {

// The most bytes one reply may carry.
inline constexpr size_t kMaxReplyBytes = 16 << 20;

struct Reply {
  std::optional<oranet::ttc::ProtocolResponse> protocol;
  bool data_types = false;  // the data type negotiation was answered
  oranet::ttc::AuthParameters params;
  std::vector<oranet::ttc::Warning> warnings;
  std::optional<oranet::ttc::DescribeInfo> describe;
  std::vector<oranet::ttc::RowData> rows;
  std::optional<oranet::ttc::ErrorInfo> error;  // the error information that ended the call
  bool status = false;                          // ended by a status message
  uint32_t call_status = 0;

  // The Oracle error number that ended the reply; 0 for none.
  uint32_t number() const { return error ? error->number : 0; }
};

// The error a reply ended with, worded as Oracle's clients word it ("ORA-01017: ..."), its
// text bounded as every path to Oracle bounds it. `reply.error` must be set.
base::Error ServerError(const Reply& reply);

class ReplyReader {
 public:
  // `columns`: how many columns the rows of this reply have when it carries no describe (a
  // fetch of a cursor described before). `end_of_request`: the reply ends with the
  // end-of-request marker rather than with its status or error information.
  ReplyReader(const oranet::ttc::Dialect& dialect, bool end_of_request, size_t columns = 0)
      : dialect_(dialect), end_of_request_(end_of_request), columns_(columns) {}

  // Takes the next piece of the reply. True once the reply is complete; an error when it is
  // malformed or too large.
  base::Result<bool> Feed(std::string_view data);
  // Starts over, as after a break: what came before is dropped.
  void Restart();

  Reply& reply() { return reply_; }
  const oranet::ttc::Dialect& dialect() const { return dialect_; }

 private:
  // Reads one message at `pos_`; false when it is not all there yet.
  base::Result<bool> ReadMessage(bool* done);

  oranet::ttc::Dialect dialect_;
  const bool end_of_request_;
  size_t columns_;
  std::string data_;
  size_t pos_ = 0;
  Reply reply_;
};

}  // namespace ocinet

#endif  // OCINET_REPLY_H_
