#include "rpc/grpc_stdio.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <system_error>
#include <thread>

#include "base/error.h"

namespace rpc {

bool StdioHub::Offer(StdioChunk chunk) {
  Receiver* r;
  {
    base::MutexLock lock(&mu_);
    if (closed_) return false;
    // Stashed chunks go first, so a fresh one waits behind them.
    if (waiting_.empty() || !stashed_.empty()) return LeaveUntilTaken(std::move(chunk));
    r = waiting_.front();
    waiting_.pop_front();
  }
  r->Deliver(std::move(chunk));
  return true;
}

bool StdioHub::LeaveUntilTaken(StdioChunk chunk) {
  int c = chunk.channel;
  pending_[c] = std::move(chunk);
  while (!closed_ && pending_[c].has_value()) taken_.Wait(&mu_);
  if (pending_[c].has_value()) {
    pending_[c].reset();
    return false;
  }
  return true;
}

bool StdioHub::Ready(Receiver* r) {
  StdioChunk chunk;
  {
    base::MutexLock lock(&mu_);
    if (GoneMark(r)) return false;
    if (!stashed_.empty()) {
      chunk = std::move(stashed_.front());
      stashed_.pop_front();
    } else if (pending_[1] || pending_[2]) {
      int c = pending_[1] && pending_[2] ? 1 + static_cast<int>(rng_() % 2) : (pending_[1] ? 1 : 2);
      chunk = std::move(*pending_[c]);
      pending_[c].reset();
      taken_.SignalAll();
    } else {
      waiting_.push_back(r);
      return true;
    }
  }
  r->Deliver(std::move(chunk));
  return true;
}

bool StdioHub::Leave(Receiver* r) {
  base::MutexLock lock(&mu_);
  GoneMark(r) = true;
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (*it == r) {
      waiting_.erase(it);
      return true;
    }
  }
  return false;
}

void StdioHub::Stash(StdioChunk chunk) {
  Receiver* r;
  StdioChunk next;
  {
    base::MutexLock lock(&mu_);
    stashed_.push_back(std::move(chunk));
    if (waiting_.empty()) return;
    r = waiting_.front();
    waiting_.pop_front();
    next = std::move(stashed_.front());
    stashed_.pop_front();
  }
  r->Deliver(std::move(next));
}

void StdioHub::Close() {
  base::MutexLock lock(&mu_);
  closed_ = true;
  taken_.SignalAll();
}

namespace {

// One StreamStdio call. It is either waiting in the hub, or sending exactly one chunk; Finish
// runs once, from OnCancel when it was waiting, else from the completion of its send.
class StdioReactor final : public grpc::ServerWriteReactor<plugin::StdioData>,
                           public StdioHub::Receiver {
 public:
  StdioReactor(grpc::CallbackServerContext* context, std::shared_ptr<StdioHub> hub)
      : context_(context), hub_(std::move(hub)) {}

  // Offers the call to the copy tasks; called once the reactor is fully built, since a copy
  // task may deliver to it at once.
  void Begin() {
    if (!hub_->Ready(this)) Finish(grpc::Status::OK);
  }

  void Deliver(StdioChunk chunk) override {
    chunk_ = std::move(chunk);
    message_.set_channel(chunk_.channel);
    message_.set_data(chunk_.data);
    StartWrite(&message_);
  }

  void OnWriteDone(bool ok) override {
    if (!ok) {
      // Not lost: the next call sends it first.
      hub_->Stash(std::move(chunk_));
      Finish(context_->IsCancelled()
                 ? grpc::Status::OK
                 : grpc::Status(grpc::StatusCode::UNAVAILABLE, "failed to send stdio data"));
      return;
    }
    if (!hub_->Ready(this)) Finish(grpc::Status::OK);
  }

  void OnCancel() override {
    if (hub_->Leave(this)) Finish(grpc::Status::OK);
  }

  void OnDone() override { delete this; }

 private:
  grpc::CallbackServerContext* context_;
  std::shared_ptr<StdioHub> hub_;
  StdioChunk chunk_;
  plugin::StdioData message_;
};

// Moves what arrives on `reader` to the hub, one fresh chunk buffer per read.
void CopyPipeToHub(std::shared_ptr<logging::Logger> logger, std::shared_ptr<StdioHub> hub,
                   plugin::StdioData::Channel channel, base::UniqueFd reader) {
  for (;;) {
    std::string buf(kStdioChunkSize, '\0');
    ssize_t n = ::read(reader.get(), buf.data(), buf.size());
    if (n > 0) {
      buf.resize(static_cast<size_t>(n));
      if (!hub->Offer(StdioChunk{channel, std::move(buf)})) return;
      continue;
    }
    if (n == 0) {
      logger->Debug("stdio EOF, exiting copy loop");
      return;
    }
    if (errno == EINTR) continue;
    base::Error err = base::Error::New(std::string("read: ") + std::strerror(errno));
    logger->Warn("error copying stdio data, stopping copy", {"err", err});
    return;
  }
}

}  // namespace

GRPCStdioServer::GRPCStdioServer(std::shared_ptr<logging::Logger> logger,
                                 base::UniqueFd stdout_reader, base::UniqueFd stderr_reader)
    : hub_(std::make_shared<StdioHub>()) {
  // The copy tasks live as long as their pipes: the write ends stay open for the life of the
  // process, so they are detached and share the hub rather than borrow it.
  // A process with no thread to give serves on; what it prints then stays in the pipe.
  try {
    if (stdout_reader.valid()) {
      std::thread(CopyPipeToHub, logger, hub_, plugin::StdioData::STDOUT, std::move(stdout_reader))
          .detach();
    }
    if (stderr_reader.valid()) {
      std::thread(CopyPipeToHub, logger, hub_, plugin::StdioData::STDERR, std::move(stderr_reader))
          .detach();
    }
  } catch (const std::system_error& e) {
    logger->Warn("cannot start the standard stream copy", {"error", base::Error::New(e.what())});
  }
}

GRPCStdioServer::~GRPCStdioServer() { hub_->Close(); }

grpc::ServerWriteReactor<plugin::StdioData>* GRPCStdioServer::StreamStdio(
    grpc::CallbackServerContext* context, const google::protobuf::Empty*) {
  auto* reactor = new StdioReactor(context, hub_);
  reactor->Begin();
  return reactor;
}

std::unique_ptr<GRPCStdioServer> NewGRPCStdioServer(std::shared_ptr<logging::Logger> logger,
                                                    base::UniqueFd stdout_reader,
                                                    base::UniqueFd stderr_reader) {
  return std::make_unique<GRPCStdioServer>(std::move(logger), std::move(stdout_reader),
                                           std::move(stderr_reader));
}

}  // namespace rpc
