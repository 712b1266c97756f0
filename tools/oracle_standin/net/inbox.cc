#include "tools/oracle_standin/net/inbox.h"

#include <chrono>

#include "oranet/packet.h"

namespace oracle_standin::net {
namespace {

// A client does not pipeline calls; a queue this large means it floods, and the reader waits.
constexpr size_t kMaxQueuedBytes = 64 << 20;

std::optional<oranet::MarkerPacket> Marker(const std::string& packet) {
  if (packet.size() < oranet::kPacketHeaderSize ||
      static_cast<oranet::PacketType>(static_cast<uint8_t>(packet[4])) !=
          oranet::PacketType::kMarker) {
    return std::nullopt;
  }
  auto m = oranet::DecodeMarker(packet);
  if (!m.ok()) return std::nullopt;
  return *m;
}

}  // namespace

bool IsBreakMarker(const std::string& packet) {
  auto m = Marker(packet);
  return m &&
         (m->type == 0 || m->data == oranet::kMarkerBreak || m->data == oranet::kMarkerInterrupt);
}

bool IsResetMarker(const std::string& packet) {
  auto m = Marker(packet);
  return m && m->type == oranet::kMarkerData && m->data == oranet::kMarkerReset;
}

Inbox::Inbox(PacketChannel* channel, std::function<void()> on_break,
             std::function<void(const oranet::MarkerPacket&)> on_marker)
    : channel_(channel), on_break_(std::move(on_break)), on_marker_(std::move(on_marker)) {
  reader_ = std::thread([this] { Run(); });
}

Inbox::~Inbox() {
  channel_->Shutdown();
  {
    base::MutexLock lock(&mu_);
    queued_bytes_ = 0;
    packets_.clear();
  }
  cv_.SignalAll();
  reader_.join();
}

void Inbox::Run() {
  while (true) {
    auto packet = channel_->Read(-1);
    if (!packet.ok()) {
      {
        base::MutexLock lock(&mu_);
        end_ = packet.error();
      }
      cv_.SignalAll();
      // Nobody waits for the reply of a call in progress any more: it ends now too.
      on_break_();
      return;
    }
    if (on_marker_) {
      if (auto m = Marker(*packet)) on_marker_(*m);
    }
    const bool breaks = IsBreakMarker(*packet);
    {
      base::MutexLock lock(&mu_);
      while (queued_bytes_ > kMaxQueuedBytes && !end_) cv_.Wait(&mu_);
      // The break reaches the connection in the same step as its marker reaches the queue:
      // whoever sees the marker also sees the break (a call in progress ends, one not yet
      // started finds it waiting), and whoever answers the marker may forget the break.
      if (breaks) on_break_();
      queued_bytes_ += packet->size();
      packets_.push_back(std::move(*packet));
    }
    cv_.SignalAll();
  }
}

base::Result<std::string> Inbox::Next(int timeout_ms) {
  const auto deadline = base::CondVar::Clock::now() + std::chrono::milliseconds(timeout_ms);
  base::MutexLock lock(&mu_);
  while (packets_.empty()) {
    if (end_) return *end_;
    if (timeout_ms < 0) {
      cv_.Wait(&mu_);
    } else if (!cv_.WaitUntil(&mu_, deadline) && packets_.empty() && !end_) {
      return base::Error::New("timed out waiting for the client");
    }
  }
  std::string packet = std::move(packets_.front());
  packets_.pop_front();
  queued_bytes_ -= packet.size();
  cv_.SignalAll();
  return packet;
}

bool Inbox::BreakQueued() const {
  base::MutexLock lock(&mu_);
  if (end_) return true;
  for (const auto& p : packets_) {
    if (IsBreakMarker(p)) return true;
  }
  return false;
}

}  // namespace oracle_standin::net
