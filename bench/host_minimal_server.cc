// The baseline of the start-up and size benchmarks: the smallest server of the same gRPC
// library that does what a plugin must — register one service, accept on its own unix
// socket, print one line. It serves until killed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <grpcpp/server_builder.h>

#include "rpc/health_service.h"

int main() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir ? dir : "/tmp") + "/minimal" + std::to_string(::getpid());
  ::unlink(path.c_str());
  rpc::HealthService health;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + path, grpc::InsecureServerCredentials());
  builder.RegisterService(&health);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) return 1;
  std::printf("1|6|unix|%s|grpc|\n", path.c_str());
  std::fflush(stdout);
  server->Wait();
}
