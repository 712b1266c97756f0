// The broker's stream endpoint ("plugin.GRPCBroker"): the host's StartStream stream carries
// ConnInfo messages both ways. Send hands a message to an open stream and waits for the
// outcome of its write; Recv takes the next received message, and a stream reads its next
// message only after the previous one was taken (a hand-over without buffer). Close ends the
// endpoint for good; so does the end of any stream. All methods are thread-safe: mu_ guards the
// open streams, what they received, and each stream's progress (see StateOf).
#ifndef RPC_GRPC_BROKER_SERVER_H_
#define RPC_GRPC_BROKER_SERVER_H_

#include <deque>
#include <list>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "internal/plugin/grpc_broker.grpc.pb.h"

namespace rpc {

// What the broker needs of its endpoint.
class Streamer {
 public:
  virtual ~Streamer() = default;
  // Sends one message to the host; "broker closed" once the endpoint is closed.
  virtual base::Status Send(const plugin::ConnInfo& info) = 0;
  // The next message from the host; "broker closed" once the endpoint is closed.
  virtual base::Result<plugin::ConnInfo> Recv() = 0;
  // Closes the endpoint; later calls do nothing.
  virtual void Close() = 0;
};

// The error of Send and Recv on a closed endpoint: "broker closed".
const base::Error& ErrBrokerClosed();

class BrokerStreamReactor;

// Where one stream stands, as the endpoint sees it. Guarded by the endpoint's mutex; reached
// only through GRPCBrokerServer::StateOf.
struct BrokerStreamState {
  int starting = 0;       // Start calls in progress
  bool writing = false;   // a Send owns the stream
  int write_result = -1;  // -1 while a write is in flight, else 1 (written) or 0
  bool ended = false;     // no more reads or writes are started
  bool finish_wanted = false;
  bool finished = false;  // Finish has been called (or is being called)
};

class GRPCBrokerServer final : public plugin::GRPCBroker::CallbackService, public Streamer {
 public:
  GRPCBrokerServer() = default;
  ~GRPCBrokerServer() override;

  grpc::ServerBidiReactor<plugin::ConnInfo, plugin::ConnInfo>* StartStream(
      grpc::CallbackServerContext* context) override;

  base::Status Send(const plugin::ConnInfo& info) override EXCLUDES(mu_);
  base::Result<plugin::ConnInfo> Recv() override EXCLUDES(mu_);
  void Close() override EXCLUDES(mu_);

 private:
  friend class BrokerStreamReactor;
  struct Received {
    plugin::ConnInfo info;
    BrokerStreamReactor* from = nullptr;
  };

  // The state of `s`. Each stream keeps its own, but it is the endpoint's lock that guards
  // it, which the analysis cannot tell from the stream's fields: every access goes through
  // here instead.
  BrokerStreamState& StateOf(BrokerStreamReactor* s) REQUIRES(mu_);
  // The first stream a Send may write to, or null.
  BrokerStreamReactor* WritableStream() REQUIRES(mu_);
  // Marks `s` as ending; true when the caller must now call its Finish.
  bool RequestFinish(BrokerStreamReactor* s) REQUIRES(mu_);
  // True when a deferred Finish of `s` is now due (the caller calls it).
  bool FinishDue(BrokerStreamReactor* s) REQUIRES(mu_);
  // Closes the endpoint and returns the streams whose Finish the caller must call.
  std::vector<BrokerStreamReactor*> CloseStreams() REQUIRES(mu_);

  base::Mutex mu_;
  base::CondVar cv_;
  bool quit_ GUARDED_BY(mu_) = false;
  std::list<BrokerStreamReactor*> streams_ GUARDED_BY(mu_);
  std::deque<Received> received_ GUARDED_BY(mu_);
};

}  // namespace rpc

#endif  // RPC_GRPC_BROKER_SERVER_H_
