// Oracle Net packets over one connected stream socket: reads whole packets (framed by the
// header's length, 16-bit before the accept and 32-bit after a large-SDU accept), refusing
// any packet longer than the negotiated SDU, and writes bytes whole. One thread reads at a
// time and one thread writes at a time; Shutdown may come from any thread and ends both.
#ifndef TOOLS_ORACLE_STANDIN_NET_PACKET_CHANNEL_H_
#define TOOLS_ORACLE_STANDIN_NET_PACKET_CHANNEL_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "oranet/packet_framer.h"

namespace oracle_standin::net {

class PacketChannel {
 public:
  explicit PacketChannel(base::UniqueFd fd) : fd_(std::move(fd)) {}
  PacketChannel(const PacketChannel&) = delete;
  PacketChannel& operator=(const PacketChannel&) = delete;

  // The framing the accept settled: four-byte lengths with `large_sdu`, and no packet above
  // `max_packet` bytes. Call between reads.
  void Negotiated(bool large_sdu, uint32_t max_packet) {
    framer_.Negotiated(large_sdu, max_packet);
  }
  bool large_sdu() const { return framer_.large_sdu(); }

  // The next whole packet. Fails at the end of the stream, on a malformed header or an
  // oversized packet, and when `timeout_ms` (if not negative) passes first.
  base::Result<std::string> Read(int timeout_ms);
  base::Status Write(std::string_view bytes);
  // Ends the stream both ways; a blocked Read returns.
  void Shutdown();

 private:
  base::UniqueFd fd_;
  oranet::PacketFramer framer_;  // bytes read beyond the packets returned so far
  std::atomic<bool> shut_{false};
};

}  // namespace oracle_standin::net

#endif  // TOOLS_ORACLE_STANDIN_NET_PACKET_CHANNEL_H_
