/*
 * Reads the multiplexing id from a call's metadata and answers the host's support probe. The
 * lookup returns at the first check that fails, so an id it hands out is the single, non-empty
 * value under the key. The probe's reply is serialized once, in the constructor, and each call
 * copies that constant buffer into its response, so handlers need no lock.
 */
#include "dbplugin/multiplexing.h"

#include <grpcpp/support/byte_buffer.h>

#include "base/format.h"

namespace dbplugin {

const base::Error& ErrNoMultiplexingIDFound() {
  // Made on first use and never deleted, so the reference stays valid through static destruction.
  static const base::Error* const kErr =
      new base::Error(base::Error::New("no multiplexing ID found"));
  return *kErr;
}

base::Result<std::string> GetMultiplexIDFromContext(const base::Context& ctx) {
  const base::Metadata* md = ctx.metadata();
  if (md == nullptr) return base::Error::New("missing plugin multiplexing metadata");
  auto [first, last] = md->equal_range(kMultiplexMetadataKey);
  size_t n = static_cast<size_t>(std::distance(first, last));
  if (n == 0) return ErrNoMultiplexingIDFound();
  if (n > 1) return base::Errorf("unexpected number of IDs in metadata: (%d)", n);
  if (first->second.empty()) return base::Error::New("empty multiplex ID in metadata");
  return first->second;
}

namespace {

grpc::ByteBuffer EncodedSupport(bool supported) {
  pluginutil::multiplexing::MultiplexingSupportResponse reply;
  reply.set_supported(supported);
  // True gives the bytes 08 01; false gives no bytes, because proto3 leaves default values out.
  std::string bytes = reply.SerializeAsString();
  grpc::Slice slice(bytes);
  return grpc::ByteBuffer(&slice, 1);
}

}  // namespace

PluginMultiplexingServerImpl::PluginMultiplexingServerImpl(bool supported)
    : reply_(EncodedSupport(supported)) {}

grpc::ServerUnaryReactor* PluginMultiplexingServerImpl::MultiplexingSupport(
    grpc::CallbackServerContext* context, const grpc::ByteBuffer* request,
    grpc::ByteBuffer* response) {
  // No engine work: answering on the framework's thread costs nothing and blocks nobody.
  *response = reply_;
  grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  reactor->Finish(grpc::Status::OK);
  return reactor;
}

}  // namespace dbplugin
