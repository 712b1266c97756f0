#include "rpc/grpc_broker_server.h"

#include <algorithm>

namespace rpc {

const base::Error& ErrBrokerClosed() {
  static const base::Error* err = new base::Error(base::Error::New("broker closed"));
  return *err;
}

// One StartStream call. Its state is guarded by the endpoint's mutex. gRPC may run a
// completion inline inside a Start call, so no Start or Finish call is made with that mutex
// held; `starting` counts Start calls in progress, and Finish is deferred until no write and
// no Start is in progress, so the reactor cannot be deleted under them.
class BrokerStreamReactor final
    : public grpc::ServerBidiReactor<plugin::ConnInfo, plugin::ConnInfo> {
 public:
  explicit BrokerStreamReactor(GRPCBrokerServer* endpoint) : endpoint_(endpoint) {}

  // Publishes the stream to senders and starts reading. Called once the reactor is fully
  // built, since other threads may use it from then on.
  void Begin() {
    bool read;
    {
      base::MutexLock lock(&endpoint_->mu_);
      endpoint_->streams_.push_back(this);
      // A Send may already be waiting for a stream to write to.
      endpoint_->cv_.SignalAll();
      endpoint_->StateOf(this).starting = 1;
      if (endpoint_->quit_) endpoint_->RequestFinish(this);
      read = !endpoint_->StateOf(this).ended;
    }
    if (read) StartRead(&read_);
    bool finish_now;
    {
      base::MutexLock lock(&endpoint_->mu_);
      --endpoint_->StateOf(this).starting;
      finish_now = endpoint_->FinishDue(this);
    }
    if (finish_now) Finish(grpc::Status::OK);
  }

  void OnReadDone(bool ok) override {
    std::vector<BrokerStreamReactor*> to_finish;
    {
      base::MutexLock lock(&endpoint_->mu_);
      if (!ok) {
        // The host ended its side (or the call is gone): the endpoint is done for good.
        to_finish = endpoint_->CloseStreams();
        if (endpoint_->RequestFinish(this)) to_finish.push_back(this);
      } else if (!endpoint_->StateOf(this).finished) {
        endpoint_->received_.push_back({read_, this});
        endpoint_->cv_.SignalAll();
      }
    }
    for (BrokerStreamReactor* s : to_finish) s->Finish(grpc::Status::OK);
  }

  void OnWriteDone(bool ok) override {
    base::MutexLock lock(&endpoint_->mu_);
    endpoint_->StateOf(this).write_result = ok ? 1 : 0;
    endpoint_->cv_.SignalAll();
  }

  void OnCancel() override {
    std::vector<BrokerStreamReactor*> to_finish;
    {
      base::MutexLock lock(&endpoint_->mu_);
      to_finish = endpoint_->CloseStreams();
      if (endpoint_->RequestFinish(this)) to_finish.push_back(this);
    }
    for (BrokerStreamReactor* s : to_finish) s->Finish(grpc::Status::OK);
  }

  void OnDone() override {
    {
      base::MutexLock lock(&endpoint_->mu_);
      endpoint_->streams_.remove(this);
      auto& q = endpoint_->received_;
      q.erase(std::remove_if(q.begin(), q.end(), [&](const auto& r) { return r.from == this; }),
              q.end());
      endpoint_->cv_.SignalAll();
    }
    delete this;
  }

  // Starts the next read; called by Recv once the previous message was taken.
  void ReadNext() { StartRead(&read_); }
  void Write(const plugin::ConnInfo& info) {
    write_ = info;
    StartWrite(&write_);
  }

 private:
  friend class GRPCBrokerServer;

  GRPCBrokerServer* const endpoint_;
  plugin::ConnInfo read_;
  plugin::ConnInfo write_;
  BrokerStreamState state_;  // see GRPCBrokerServer::StateOf
};

GRPCBrokerServer::~GRPCBrokerServer() { Close(); }

grpc::ServerBidiReactor<plugin::ConnInfo, plugin::ConnInfo>* GRPCBrokerServer::StartStream(
    grpc::CallbackServerContext*) {
  auto* reactor = new BrokerStreamReactor(this);
  reactor->Begin();
  return reactor;
}

BrokerStreamState& GRPCBrokerServer::StateOf(BrokerStreamReactor* s) { return s->state_; }

BrokerStreamReactor* GRPCBrokerServer::WritableStream() {
  for (BrokerStreamReactor* s : streams_) {
    const BrokerStreamState& state = StateOf(s);
    if (!state.ended && !state.writing) return s;
  }
  return nullptr;
}

bool GRPCBrokerServer::RequestFinish(BrokerStreamReactor* s) {
  BrokerStreamState& state = StateOf(s);
  state.ended = true;
  state.finish_wanted = true;
  return FinishDue(s);
}

bool GRPCBrokerServer::FinishDue(BrokerStreamReactor* s) {
  BrokerStreamState& state = StateOf(s);
  if (!state.finish_wanted || state.finished || state.writing || state.starting > 0) return false;
  state.finished = true;
  return true;
}

std::vector<BrokerStreamReactor*> GRPCBrokerServer::CloseStreams() {
  std::vector<BrokerStreamReactor*> to_finish;
  if (quit_) return to_finish;
  quit_ = true;
  for (BrokerStreamReactor* s : streams_) {
    if (RequestFinish(s)) to_finish.push_back(s);
  }
  cv_.SignalAll();
  return to_finish;
}

void GRPCBrokerServer::Close() {
  std::vector<BrokerStreamReactor*> to_finish;
  {
    base::MutexLock lock(&mu_);
    to_finish = CloseStreams();
  }
  for (BrokerStreamReactor* s : to_finish) s->Finish(grpc::Status::OK);
}

base::Status GRPCBrokerServer::Send(const plugin::ConnInfo& info) {
  BrokerStreamReactor* stream;
  {
    base::MutexLock lock(&mu_);
    for (;;) {
      if (quit_) return ErrBrokerClosed();
      stream = WritableStream();
      if (stream != nullptr) break;
      cv_.Wait(&mu_);
    }
    BrokerStreamState& state = StateOf(stream);
    state.writing = true;
    state.write_result = -1;
    ++state.starting;
  }
  stream->Write(info);
  bool ok;
  bool finish_now;
  {
    base::MutexLock lock(&mu_);
    --StateOf(stream).starting;
    while (StateOf(stream).write_result < 0) cv_.Wait(&mu_);
    ok = StateOf(stream).write_result == 1;
    StateOf(stream).writing = false;
    finish_now = FinishDue(stream);
    cv_.SignalAll();
  }
  if (finish_now) stream->Finish(grpc::Status::OK);
  if (!ok) return base::Error::New("failed to send on the broker stream: the stream has ended");
  return base::OkStatus();
}

base::Result<plugin::ConnInfo> GRPCBrokerServer::Recv() {
  Received r;
  {
    base::MutexLock lock(&mu_);
    while (!quit_ && received_.empty()) cv_.Wait(&mu_);
    if (quit_) return ErrBrokerClosed();
    r = std::move(received_.front());
    received_.pop_front();
    if (StateOf(r.from).ended) return r.info;
    ++StateOf(r.from).starting;
  }
  r.from->ReadNext();
  bool finish_now;
  {
    base::MutexLock lock(&mu_);
    --StateOf(r.from).starting;
    finish_now = FinishDue(r.from);
  }
  if (finish_now) r.from->Finish(grpc::Status::OK);
  return r.info;
}

}  // namespace rpc
