// FakeDatabase: an engine test double. Each operation runs a replaceable hook (set before the
// first call) and records what it received; the records are guarded by a lock and read through
// copies, so calls and reads may come from many threads.
#ifndef DBPLUGIN_TESTING_FAKE_DATABASE_H_
#define DBPLUGIN_TESTING_FAKE_DATABASE_H_

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "dbplugin/database.h"

namespace dbplugin::testing {

// The operations that take a request first go through Record, which counts the call and copies the
// request, and then run their hook with the lock released. A hook may therefore block, or read the
// last_ accessors, without deadlock. The hooks themselves are not guarded, so replacing one while
// calls are running is a data race.
class FakeDatabase : public Database {
 public:
  std::function<base::Result<InitializeResponse>(const base::Context&, const InitializeRequest&)>
      on_initialize = [](const base::Context&, const InitializeRequest& r) {
        return base::Result<InitializeResponse>(InitializeResponse{r.config});
      };
  std::function<base::Result<NewUserResponse>(const base::Context&, const NewUserRequest&)>
      on_new_user = [](const base::Context&, const NewUserRequest& r) {
        // A role name of "dev" gives the user name "v_dev", so a test can predict the result.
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
    // Recorded before the hook runs, so the request is kept even when the hook returns an error.
    Record(&last_initialize_, request);
    return on_initialize(ctx, request);
  }
  base::Result<NewUserResponse> NewUser(const base::Context& ctx,
                                        const NewUserRequest& request) override {
    Record(&last_new_user_, request);
    return on_new_user(ctx, request);
  }
  base::Result<UpdateUserResponse> UpdateUser(const base::Context& ctx,
                                              const UpdateUserRequest& request) override {
    Record(&last_update_user_, request);
    return on_update_user(ctx, request);
  }
  base::Result<DeleteUserResponse> DeleteUser(const base::Context& ctx,
                                              const DeleteUserRequest& request) override {
    Record(&last_delete_user_, request);
    return on_delete_user(ctx, request);
  }
  base::Result<std::string> Type() override {
    // There is no request to store, so the atomic counter is enough and the lock is not taken.
    calls++;
    return on_type();
  }
  base::Status Close() override {
    calls++;
    // Counted before the hook, so a failing close counts as well; one Close raises both counters
    // by one.
    closes++;
    return on_close();
  }

  // Copies of the last requests.
  std::optional<InitializeRequest> last_initialize() const EXCLUDES(mu_) {
    // The return value is copied before the lock is released, so a concurrent Record cannot change
    // it halfway. It is empty until the first such request arrives.
    base::MutexLock lock(&mu_);
    return last_initialize_;
  }
  std::optional<NewUserRequest> last_new_user() const EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    return last_new_user_;
  }
  std::optional<UpdateUserRequest> last_update_user() const EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    return last_update_user_;
  }
  std::optional<DeleteUserRequest> last_delete_user() const EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    return last_delete_user_;
  }

  // Atomic because Type and Close raise it without the lock, and tests may read it while calls are
  // running.
  std::atomic<int> calls{0};
  std::atomic<int> closes{0};

 private:
  // One body serves the four request types; `last` must point to a member guarded by mu_, since
  // that is the lock held during the assignment.
  template <typename Request>
  void Record(std::optional<Request>* last, const Request& request) EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    calls++;
    *last = request;
  }

  // Mutable so that the const accessors can lock it.
  mutable base::Mutex mu_;
  std::optional<InitializeRequest> last_initialize_ GUARDED_BY(mu_);
  std::optional<NewUserRequest> last_new_user_ GUARDED_BY(mu_);
  std::optional<UpdateUserRequest> last_update_user_ GUARDED_BY(mu_);
  std::optional<DeleteUserRequest> last_delete_user_ GUARDED_BY(mu_);
};

// A fake that also reports a version.
class FakeVersionedDatabase : public FakeDatabase, public PluginVersioner {
 public:
  explicit FakeVersionedDatabase(std::string version) : version_(std::move(version)) {}
  // The return type needs its namespace because the method of the same name hides it inside the
  // class. The call is not added to `calls`.
  dbplugin::PluginVersion PluginVersion() override { return {version_}; }

 private:
  std::string version_;
};

}  // namespace dbplugin::testing

#endif  // DBPLUGIN_TESTING_FAKE_DATABASE_H_
