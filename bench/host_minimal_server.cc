// The baseline of the start-up, size and TLS benchmarks: the smallest server of the same gRPC
// library that does what a plugin must — register one service, accept on its own unix
// socket, print one line. With MINIMAL_SERVER_CERT, MINIMAL_SERVER_KEY and
// MINIMAL_SERVER_CLIENT_CA (PEM texts) it serves mutual TLS with the library's own TLS,
// requiring a client certificate that the CA text verifies. It serves until killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "rpc/health_service.h"

int main() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir ? dir : "/tmp") + "/minimal" + std::to_string(::getpid());
  ::unlink(path.c_str());
  rpc::HealthService health;
  grpc::ServerBuilder builder;
  const char* cert = std::getenv("MINIMAL_SERVER_CERT");
  const char* key = std::getenv("MINIMAL_SERVER_KEY");
  const char* client_ca = std::getenv("MINIMAL_SERVER_CLIENT_CA");
  std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
  if (cert != nullptr && key != nullptr && client_ca != nullptr) {
    grpc::SslServerCredentialsOptions options(
        GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    options.pem_root_certs = client_ca;
    options.pem_key_cert_pairs.push_back({key, cert});
    credentials = grpc::SslServerCredentials(options);
  }
  builder.AddListeningPort("unix:" + path, credentials);
  builder.RegisterService(&health);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) return 1;
  std::printf("1|6|unix|%s|grpc|\n", path.c_str());
  std::fflush(stdout);
  server->Wait();
}
