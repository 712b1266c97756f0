// The Oracle client library, loaded at run time: found the usual way (libclntsh.so on the
// library path, then the versioned names a client install ships, then under
// $ORACLE_HOME/lib, or only the file that ORACLE_CLIENT_LIBRARY names), opened with
// RTLD_LOCAL so it cannot interpose on our own symbols, checked and given one environment
// for the whole process. Loading happens once; afterwards everything here is read-only and
// safe from any thread.
#ifndef OCI_CLIENT_LIBRARY_H_
#define OCI_CLIENT_LIBRARY_H_

#include <string>

#include "base/result.h"
#include "oci/oci_api.h"

namespace oci {

// Names the one client library file to load, bypassing the search (tests, unusual installs).
inline constexpr const char kClientLibraryEnv[] = "ORACLE_CLIENT_LIBRARY";

// The first client release with a time-out for each round trip (OCI_ATTR_CALL_TIMEOUT).
inline constexpr int kCallTimeoutRelease = 18;

struct ClientLibrary {
  std::string path;       // the file that was loaded
  std::string version;    // the client's own version, such as "19.8.0.0.0"
  int major_version = 0;  // its feature release, such as 19
  Api api;
  void* env = nullptr;  // the process's environment handle (threaded)
  // Set when the environment's character set cannot carry every character (passwords
  // included), for the start-up log; empty otherwise.
  std::string charset_warning;
};

// The loaded library, loading it on first use. Fails with a message that names the library
// and how to install it when none is found, or with "OCIEnvCreate error: ..." when the
// library cannot create its environment.
base::Result<const ClientLibrary*> Client();

// Loads and prepares the library at process start. When a library loads but cannot create
// its environment, writes "OCIEnvCreate error: " and the client's reason to standard error
// and ends the process with status 1. Otherwise returns what Client() returns, for the caller to
// log: the library and its version, or why none was found (the process then serves, and connecting
// fails).
base::Result<const ClientLibrary*> PrepareClientLibrary();

}  // namespace oci

#endif  // OCI_CLIENT_LIBRARY_H_
