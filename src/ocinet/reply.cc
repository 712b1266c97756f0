/*
 * Assembles a server's reply from pieces of any size. Feed appends a piece to the buffer and calls
 * ReadMessage until the data runs out or a message ends the reply; it returns true when the reply
 * is complete and false when more data is needed. Each message is decoded from its first byte and
 * stored in the reply only once it is whole. Restart has to come before the next reply, or its
 * messages would be added to the old one.
 */
#include "ocinet/reply.h"

#include <algorithm>

#include "base/format.h"
#include "oci/ora_codes.h"
#include "oranet/ttc_reader.h"

namespace ocinet {
namespace {

namespace ttc = oranet::ttc;

// Rows a single reply may hold: far beyond any prefetch the driver asks for.
constexpr size_t kMaxRows = 1 << 16;

base::Error Malformed(const std::string& why) {
  return base::Error::New("oci8: the server sent a malformed reply: " + why);
}

}  // namespace

// The reply must hold an error, as it is dereferenced unchecked. A message that is empty after
// trimming is replaced by the bare number, such as ORA-00942.
base::Error ServerError(const Reply& reply) {
  std::string text = oci::TrimErrorText(reply.error->message);
  if (text.empty()) text = base::Format("ORA-%05d", reply.error->number);
  return base::Error::New(text);
}

// The column count and the dialect are left alone, so rows in a later reply can still be decoded
// by an earlier describe.
void ReplyReader::Restart() {
  data_.clear();
  pos_ = 0;
  reply_ = Reply{};
}

base::Result<bool> ReplyReader::Feed(std::string_view data) {
  if (data_.size() - pos_ + data.size() > kMaxReplyBytes) {
    return Malformed("a reply of more than " + std::to_string(kMaxReplyBytes) + " bytes");
  }
  // What has been read is dropped, so the buffer holds one message at most and a partial one.
  data_.erase(0, pos_);
  pos_ = 0;
  data_.append(data);
  while (pos_ < data_.size()) {
    bool done = false;
    ASSIGN_OR_RETURN(bool whole, ReadMessage(&done));
    // pos_ still points at the start of the incomplete message, so the next Feed keeps those bytes
    // and decodes it again from there.
    if (!whole) return false;
    if (done) {
      if (pos_ != data_.size()) {
        return Malformed(std::to_string(data_.size() - pos_) + " bytes after the end of the reply");
      }
      return true;
    }
  }
  return false;
}

base::Result<bool> ReplyReader::ReadMessage(bool* done) {
  oranet::Reader r(std::string_view(data_).substr(pos_));
  const uint8_t type = r.U8();
  bool ended = false;
  switch (type) {
    case ttc::kMsgProtocol: {
      ttc::ProtocolResponse p;
      if (ttc::Decode(r, &p)) {
        // Both ends speak the lower of their field versions from here on.
        dialect_.field_version = std::min<uint8_t>(dialect_.field_version,
                                                   ttc::Cap(p.compile_caps, ttc::kCapFieldVersion));
        reply_.protocol = std::move(p);
        // Without end_of_request_ this message closes the reply; with it, only the explicit
        // end-of-request message does. The same rule holds for data types, status and error.
        ended = !end_of_request_;
      }
      break;
    }
    case ttc::kMsgDataTypes: {
      ttc::DataTypesResponse d;
      if (ttc::Decode(r, &d)) {
        reply_.data_types = true;
        ended = !end_of_request_;
      }
      break;
    }
    case ttc::kMsgParameter: {
      ttc::AuthParameters p;
      if (ttc::Decode(r, &p)) {
        for (auto& kv : p.pairs) reply_.params.pairs.push_back(std::move(kv));
      }
      break;
    }
    case ttc::kMsgWarning: {
      ttc::Warning w;
      if (ttc::Decode(r, &w)) reply_.warnings.push_back(std::move(w));
      break;
    }
    case ttc::kMsgStatus: {
      ttc::Status s;
      if (ttc::Decode(r, &s)) {
        reply_.status = true;
        reply_.call_status = s.call_status;
        ended = !end_of_request_;
      }
      break;
    }
    case ttc::kMsgError: {
      ttc::ErrorInfo e;
      if (ttc::Decode(r, dialect_, &e)) {
        reply_.call_status = e.call_status;
        reply_.error = std::move(e);
        ended = !end_of_request_;
      }
      break;
    }
    case ttc::kMsgDescribeInfo: {
      ttc::DescribeInfo d;
      if (ttc::Decode(r, dialect_, &d)) {
        columns_ = d.columns.size();
        reply_.describe = std::move(d);
      }
      break;
    }
    case ttc::kMsgRowHeader: {
      ttc::RowHeader h;
      // Nothing is kept from the row header; decoding it moves the reader past it to the next
      // message.
      ttc::Decode(r, &h);
      break;
    }
    case ttc::kMsgRowData: {
      if (columns_ == 0) return Malformed("a row before any describe");
      if (reply_.rows.size() >= kMaxRows) return Malformed("more than 65536 rows in one reply");
      ttc::RowData row;
      if (ttc::DecodeRow(r, columns_, &row)) reply_.rows.push_back(std::move(row));
      break;
    }
    case ttc::kMsgEndOfRequest:
      if (!end_of_request_) return Malformed("an end of request nobody asked for");
      ended = true;
      break;
    default:
      if (r.ok()) return Malformed("message type " + std::to_string(type));
  }
  // Truncation is tested before the general failure, since a message that is merely incomplete
  // must wait for more data and not be reported as malformed.
  if (r.state() == oranet::Reader::State::kTruncated) return false;
  if (!r.ok()) return Malformed(r.error());
  // The reader began at pos_, so its position is an offset to add, not an absolute one.
  pos_ += r.pos();
  *done = ended;
  return true;
}

}  // namespace ocinet
