// A temporary directory for one test, removed with everything in it. Test helper; not
// thread-safe.
#ifndef NET_TESTING_TEMP_DIR_H_
#define NET_TESTING_TEMP_DIR_H_

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace net::testing {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/plugin-unit-XXXXXX";
    path_ = ::mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace net::testing

#endif  // NET_TESTING_TEMP_DIR_H_
