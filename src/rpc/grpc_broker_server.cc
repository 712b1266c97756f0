#include "rpc/grpc_broker_server.h"

#include <algorithm>

namespace rpc {

const base::Error& ErrBrokerClosed() {
  static const base::Error* err = new base::Error(base::Error::New("broker closed"));
  return *err;
}

// One StartStream call. Every field below the reactor base is guarded by the endpoint's mutex.
// gRPC may run a completion inline inside a Start call, so no Start or Finish call is made
// with that mutex held; `starting` counts Start calls in progress, and Finish is deferred
// until no write and no Start is in progress, so the reactor cannot be deleted under them.
class BrokerStreamReactor final
    : public grpc::ServerBidiReactor<plugin::ConnInfo, plugin::ConnInfo> {
 public:
  explicit BrokerStreamReactor(GRPCBrokerServer* endpoint) : endpoint_(endpoint) {}

  // Publishes the stream to senders and starts reading. Called once the reactor is fully
  // built, since other threads may use it from then on.
  void Begin() {
    bool finish_now;
    bool read;
    {
      std::lock_guard<std::mutex> lock(endpoint_->mu_);
      endpoint_->streams_.push_back(this);
      // A Send may already be waiting for a stream to write to.
      endpoint_->cv_.notify_all();
      starting = 1;
      if (endpoint_->quit_) endpoint_->RequestFinishLocked(this);
      read = !ended;
    }
    if (read) StartRead(&read_);
    {
      std::lock_guard<std::mutex> lock(endpoint_->mu_);
      --starting;
      finish_now = endpoint_->FinishDueLocked(this);
    }
    if (finish_now) Finish(grpc::Status::OK);
  }

  void OnReadDone(bool ok) override {
    std::vector<BrokerStreamReactor*> to_finish;
    {
      std::lock_guard<std::mutex> lock(endpoint_->mu_);
      if (!ok) {
        // The host ended its side (or the call is gone): the endpoint is done for good.
        to_finish = endpoint_->CloseLocked();
        if (endpoint_->RequestFinishLocked(this)) to_finish.push_back(this);
      } else if (!finished) {
        endpoint_->received_.push_back({read_, this});
        endpoint_->cv_.notify_all();
      }
    }
    for (BrokerStreamReactor* s : to_finish) s->Finish(grpc::Status::OK);
  }

  void OnWriteDone(bool ok) override {
    std::lock_guard<std::mutex> lock(endpoint_->mu_);
    write_result = ok ? 1 : 0;
    endpoint_->cv_.notify_all();
  }

  void OnCancel() override {
    std::vector<BrokerStreamReactor*> to_finish;
    {
      std::lock_guard<std::mutex> lock(endpoint_->mu_);
      to_finish = endpoint_->CloseLocked();
      if (endpoint_->RequestFinishLocked(this)) to_finish.push_back(this);
    }
    for (BrokerStreamReactor* s : to_finish) s->Finish(grpc::Status::OK);
  }

  void OnDone() override {
    {
      std::lock_guard<std::mutex> lock(endpoint_->mu_);
      endpoint_->streams_.remove(this);
      auto& q = endpoint_->received_;
      q.erase(std::remove_if(q.begin(), q.end(), [&](const auto& r) { return r.from == this; }),
              q.end());
      endpoint_->cv_.notify_all();
    }
    delete this;
  }

  // Starts the next read; called by Recv once the previous message was taken.
  void ReadNext() { StartRead(&read_); }
  void Write(const plugin::ConnInfo& info) {
    write_ = info;
    StartWrite(&write_);
  }

  int starting = 0;
  bool writing = false;
  int write_result = -1;  // -1 while a write is in flight
  bool ended = false;
  bool finish_wanted = false;
  bool finished = false;

 private:
  GRPCBrokerServer* endpoint_;
  plugin::ConnInfo read_;
  plugin::ConnInfo write_;
};

GRPCBrokerServer::~GRPCBrokerServer() { Close(); }

grpc::ServerBidiReactor<plugin::ConnInfo, plugin::ConnInfo>* GRPCBrokerServer::StartStream(
    grpc::CallbackServerContext*) {
  auto* reactor = new BrokerStreamReactor(this);
  reactor->Begin();
  return reactor;
}

bool GRPCBrokerServer::RequestFinishLocked(BrokerStreamReactor* s) {
  s->ended = true;
  s->finish_wanted = true;
  return FinishDueLocked(s);
}

bool GRPCBrokerServer::FinishDueLocked(BrokerStreamReactor* s) {
  if (!s->finish_wanted || s->finished || s->writing || s->starting > 0) return false;
  s->finished = true;
  return true;
}

std::vector<BrokerStreamReactor*> GRPCBrokerServer::CloseLocked() {
  std::vector<BrokerStreamReactor*> to_finish;
  if (quit_) return to_finish;
  quit_ = true;
  for (BrokerStreamReactor* s : streams_) {
    if (RequestFinishLocked(s)) to_finish.push_back(s);
  }
  cv_.notify_all();
  return to_finish;
}

void GRPCBrokerServer::Close() {
  std::vector<BrokerStreamReactor*> to_finish;
  {
    std::lock_guard<std::mutex> lock(mu_);
    to_finish = CloseLocked();
  }
  for (BrokerStreamReactor* s : to_finish) s->Finish(grpc::Status::OK);
}

base::Status GRPCBrokerServer::Send(const plugin::ConnInfo& info) {
  std::unique_lock<std::mutex> lock(mu_);
  BrokerStreamReactor* stream = nullptr;
  cv_.wait(lock, [&] {
    if (quit_) return true;
    for (BrokerStreamReactor* s : streams_) {
      if (!s->ended && !s->writing) {
        stream = s;
        return true;
      }
    }
    return false;
  });
  if (stream == nullptr) return ErrBrokerClosed();
  stream->writing = true;
  stream->write_result = -1;
  ++stream->starting;
  lock.unlock();
  stream->Write(info);
  lock.lock();
  --stream->starting;
  cv_.wait(lock, [&] { return stream->write_result >= 0; });
  bool ok = stream->write_result == 1;
  stream->writing = false;
  bool finish_now = FinishDueLocked(stream);
  cv_.notify_all();
  lock.unlock();
  if (finish_now) stream->Finish(grpc::Status::OK);
  if (!ok) return base::Error::New("failed to send on the broker stream: the stream has ended");
  return base::OkStatus();
}

base::Result<plugin::ConnInfo> GRPCBrokerServer::Recv() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return quit_ || !received_.empty(); });
  if (quit_) return ErrBrokerClosed();
  Received r = std::move(received_.front());
  received_.pop_front();
  BrokerStreamReactor* from = r.from;
  if (from->ended) return r.info;
  ++from->starting;
  lock.unlock();
  from->ReadNext();
  lock.lock();
  --from->starting;
  bool finish_now = FinishDueLocked(from);
  lock.unlock();
  if (finish_now) from->Finish(grpc::Status::OK);
  return r.info;
}

}  // namespace rpc
