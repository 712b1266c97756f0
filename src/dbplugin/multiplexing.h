// Multiplexing support: reading the multiplexing id of a call from its metadata, and the probe
// service by which the host learns that one process serves several configurations. Both are
// stateless and safe on any number of threads.
#ifndef DBPLUGIN_MULTIPLEXING_H_
#define DBPLUGIN_MULTIPLEXING_H_

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "sdk/helper/pluginutil/multiplexing.grpc.pb.h"

namespace dbplugin {

// The metadata key under which the host names the configuration of a call.
inline constexpr const char kMultiplexMetadataKey[] = "multiplex_id";

// The shared error "no multiplexing ID found"; recognise it with base::Error::Is.
const base::Error& ErrNoMultiplexingIDFound();

// The call's multiplexing id. Fails with "missing plugin multiplexing metadata" when the call
// has no metadata, ErrNoMultiplexingIDFound() when no value is under the key, "empty multiplex
// ID in metadata" for one empty value and "unexpected number of IDs in metadata: (N)" for more.
base::Result<std::string> GetMultiplexIDFromContext(const base::Context& ctx);

// The probe service; replies with the `supported` it was made with and never fails. It reads
// nothing of the request, so it takes the raw bytes and never parses them.
class PluginMultiplexingServerImpl final
    : public pluginutil::multiplexing::PluginMultiplexing::
          WithRawCallbackMethod_MultiplexingSupport<
              pluginutil::multiplexing::PluginMultiplexing::Service> {
 public:
  explicit PluginMultiplexingServerImpl(bool supported);

  grpc::ServerUnaryReactor* MultiplexingSupport(grpc::CallbackServerContext* context,
                                                const grpc::ByteBuffer* request,
                                                grpc::ByteBuffer* response) override;

 private:
  const grpc::ByteBuffer reply_;  // the encoded reply, made once
};

}  // namespace dbplugin

#endif  // DBPLUGIN_MULTIPLEXING_H_
