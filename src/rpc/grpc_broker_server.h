// The broker's stream endpoint ("plugin.GRPCBroker"): the host's StartStream stream carries
// ConnInfo messages both ways. Send hands a message to an open stream and waits for the
// outcome of its write; Recv takes the next received message, and a stream reads its next
// message only after the previous one was taken (a hand-over without buffer). Close ends the
// endpoint for good; so does the end of any stream. All methods are thread-safe.
#ifndef RPC_GRPC_BROKER_SERVER_H_
#define RPC_GRPC_BROKER_SERVER_H_

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>

#include "base/result.h"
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

class GRPCBrokerServer final : public plugin::GRPCBroker::CallbackService, public Streamer {
 public:
  GRPCBrokerServer() = default;
  ~GRPCBrokerServer() override;

  grpc::ServerBidiReactor<plugin::ConnInfo, plugin::ConnInfo>* StartStream(
      grpc::CallbackServerContext* context) override;

  base::Status Send(const plugin::ConnInfo& info) override;
  base::Result<plugin::ConnInfo> Recv() override;
  void Close() override;

 private:
  friend class BrokerStreamReactor;
  struct Received {
    plugin::ConnInfo info;
    BrokerStreamReactor* from;
  };

  // Marks `s` as ending; true when the caller must now call its Finish.
  bool RequestFinishLocked(BrokerStreamReactor* s);
  // True when a deferred Finish of `s` is now due (the caller calls it).
  bool FinishDueLocked(BrokerStreamReactor* s);
  // Closes the endpoint and returns the streams whose Finish the caller must call.
  std::vector<BrokerStreamReactor*> CloseLocked();

  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  std::list<BrokerStreamReactor*> streams_;
  std::deque<Received> received_;
};

}  // namespace rpc

#endif  // RPC_GRPC_BROKER_SERVER_H_
