// FakeDatabase: an engine test double. Each operation runs a replaceable hook (set before the
// first call) and records what it received; records are guarded by a lock, so calls may come
// from many threads.
#ifndef DBPLUGIN_TESTING_FAKE_DATABASE_H_
#define DBPLUGIN_TESTING_FAKE_DATABASE_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "dbplugin/database.h"

namespace dbplugin::testing {

class FakeDatabase : public Database {
 public:
  std::function<base::Result<InitializeResponse>(const base::Context&, const InitializeRequest&)>
      on_initialize = [](const base::Context&, const InitializeRequest& r) {
        return base::Result<InitializeResponse>(InitializeResponse{r.config});
      };
  std::function<base::Result<NewUserResponse>(const base::Context&, const NewUserRequest&)>
      on_new_user = [](const base::Context&, const NewUserRequest& r) {
        return base::Result<NewUserResponse>(NewUserResponse{"v_" + r.username_config.role_name});
      };
  std::function<base::Result<UpdateUserResponse>(const base::Context&, const UpdateUserRequest&)>
      on_update_user = [](const base::Context&, const UpdateUserRequest&) {
        return base::Result<UpdateUserResponse>(UpdateUserResponse{});
      };
  std::function<base::Result<DeleteUserResponse>(const base::Context&, const DeleteUserRequest&)>
      on_delete_user = [](const base::Context&, const DeleteUserRequest&) {
        return base::Result<DeleteUserResponse>(DeleteUserResponse{});
      };
  std::function<base::Result<std::string>()> on_type = [] {
    return base::Result<std::string>(std::string("fake"));
  };
  std::function<base::Status()> on_close = [] { return base::OkStatus(); };

  base::Result<InitializeResponse> Initialize(const base::Context& ctx,
                                              const InitializeRequest& request) override {
    Record([&] { last_initialize = request; });
    return on_initialize(ctx, request);
  }
  base::Result<NewUserResponse> NewUser(const base::Context& ctx,
                                        const NewUserRequest& request) override {
    Record([&] { last_new_user = request; });
    return on_new_user(ctx, request);
  }
  base::Result<UpdateUserResponse> UpdateUser(const base::Context& ctx,
                                              const UpdateUserRequest& request) override {
    Record([&] { last_update_user = request; });
    return on_update_user(ctx, request);
  }
  base::Result<DeleteUserResponse> DeleteUser(const base::Context& ctx,
                                              const DeleteUserRequest& request) override {
    Record([&] { last_delete_user = request; });
    return on_delete_user(ctx, request);
  }
  base::Result<std::string> Type() override {
    Record([] {});
    return on_type();
  }
  base::Status Close() override {
    Record([] {});
    closes++;
    return on_close();
  }

  // Copies of the last requests (read them once the calls have returned).
  std::optional<InitializeRequest> last_initialize;
  std::optional<NewUserRequest> last_new_user;
  std::optional<UpdateUserRequest> last_update_user;
  std::optional<DeleteUserRequest> last_delete_user;
  std::atomic<int> calls{0};
  std::atomic<int> closes{0};

 private:
  template <typename F>
  void Record(F f) {
    std::lock_guard<std::mutex> l(mu_);
    calls++;
    f();
  }
  std::mutex mu_;
};

// A fake that also reports a version.
class FakeVersionedDatabase : public FakeDatabase, public PluginVersioner {
 public:
  explicit FakeVersionedDatabase(std::string version) : version_(std::move(version)) {}
  dbplugin::PluginVersion PluginVersion() override { return {version_}; }

 private:
  std::string version_;
};

}  // namespace dbplugin::testing

#endif  // DBPLUGIN_TESTING_FAKE_DATABASE_H_
