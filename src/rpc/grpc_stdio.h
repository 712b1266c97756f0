// The stdio service ("plugin.GRPCStdio"): two copy tasks read what the program prints into its
// standard-output and standard-error pipes, in chunks of at most 1024 bytes, and hand each
// chunk directly to one open StreamStdio call (no buffer between them: while no call takes
// chunks, the pipes fill and the program's writes wait). A chunk whose send failed is offered
// first to the next call. All methods are thread-safe; the hub's mu_ guards everything it keeps,
// and each receiver's gone mark.
#ifndef RPC_GRPC_STDIO_H_
#define RPC_GRPC_STDIO_H_

#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "internal/plugin/grpc_stdio.grpc.pb.h"
#include "logging/logger.h"

namespace rpc {

// The largest chunk a StdioData message carries.
inline constexpr size_t kStdioChunkSize = 1024;

struct StdioChunk {
  plugin::StdioData::Channel channel = plugin::StdioData::INVALID;
  std::string data;
};

// The meeting point of the copy tasks and the StreamStdio calls.
class StdioHub {
 public:
  // A StreamStdio call ready for its next chunk.
  class Receiver {
   public:
    virtual ~Receiver() = default;
    // Starts sending `chunk`; called without any hub lock held.
    virtual void Deliver(StdioChunk chunk) = 0;

   private:
    friend class StdioHub;
    bool gone_ = false;  // see StdioHub::GoneMark
  };

  // Hands `chunk` to a waiting receiver, waiting for one; false when the hub was closed first.
  bool Offer(StdioChunk chunk) EXCLUDES(mu_);
  // Registers `r` for its next chunk, delivering at once when one is waiting; false when `r`
  // was marked gone (the caller then ends its call).
  bool Ready(Receiver* r) EXCLUDES(mu_);
  // Marks `r` gone; true when it was waiting (no chunk is or will be on its way to it).
  bool Leave(Receiver* r) EXCLUDES(mu_);
  // Keeps a chunk whose send failed, for the next receiver.
  void Stash(StdioChunk chunk) EXCLUDES(mu_);
  // Wakes every waiting Offer with false; later Offers fail at once.
  void Close() EXCLUDES(mu_);

 private:
  // The gone mark of `r`. Each receiver keeps its own, but it is the hub's lock that guards
  // it, which the analysis cannot tell from the receiver's field: every access goes through
  // here instead.
  bool& GoneMark(Receiver* r) REQUIRES(mu_) { return r->gone_; }
  // Leaves `chunk` for the next Ready and waits until it is taken; false when the hub was
  // closed first (the chunk is then dropped).
  bool LeaveUntilTaken(StdioChunk chunk) REQUIRES(mu_);

  base::Mutex mu_;
  base::CondVar taken_;
  bool closed_ GUARDED_BY(mu_) = false;
  // One chunk waiting per copy task, indexed by channel (1 and 2); 0 is unused.
  std::optional<StdioChunk> pending_[3] GUARDED_BY(mu_);
  std::deque<StdioChunk> stashed_ GUARDED_BY(mu_);
  std::list<Receiver*> waiting_ GUARDED_BY(mu_);
  std::minstd_rand rng_ GUARDED_BY(mu_){std::random_device{}()};
};

class GRPCStdioServer final : public plugin::GRPCStdio::CallbackService {
 public:
  // Starts the two copy tasks over the read ends of the pipes (either may be invalid).
  GRPCStdioServer(std::shared_ptr<logging::Logger> logger, base::UniqueFd stdout_reader,
                  base::UniqueFd stderr_reader);
  // Closes the hub; copy tasks still blocked in a read end with their next read.
  ~GRPCStdioServer() override;

  grpc::ServerWriteReactor<plugin::StdioData>* StreamStdio(
      grpc::CallbackServerContext* context, const google::protobuf::Empty* request) override;

 private:
  std::shared_ptr<StdioHub> hub_;
};

// The stdio service of the serve routine, over the read ends of the program's pipes.
std::unique_ptr<GRPCStdioServer> NewGRPCStdioServer(std::shared_ptr<logging::Logger> logger,
                                                    base::UniqueFd stdout_reader,
                                                    base::UniqueFd stderr_reader);

}  // namespace rpc

#endif  // RPC_GRPC_STDIO_H_
