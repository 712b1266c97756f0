// The client library's thread package, as far as clients use it: the process initialiser and
// thread-local keys. A key holds one value per thread, NULL until that thread sets one; its
// destructor, if any, runs for a thread's non-NULL value when the thread ends. Keys are checked
// against the live ones, so a destroyed or foreign key is a misuse like a freed handle. Every
// entry point is thread-safe.
#include <pthread.h>

#include <set>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "tools/oracle_standin/oci_internal.h"
#include "tools/oracle_standin/oci_standin.h"

using namespace oracle_standin;  // NOLINT: the exported functions live in the global namespace

namespace {

struct ThreadKey {
  pthread_key_t key;
};

// The keys handed out and not yet destroyed.
class LiveKeys {
 public:
  void Add(ThreadKey* k) EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    keys_.insert(k);
  }
  // True when `k` was live; it is not any more.
  bool Remove(ThreadKey* k) EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    return keys_.erase(k) == 1;
  }
  bool Has(ThreadKey* k) const EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    return keys_.count(k) == 1;
  }

 private:
  mutable base::Mutex mu_;
  std::set<ThreadKey*> keys_ GUARDED_BY(mu_);
};

LiveKeys& Keys() {
  static auto* keys = new LiveKeys;
  return *keys;
}

// Checks the environment (or session) and error handle every call takes.
bool CheckHandles(void* hndl, void* err, const char* call) {
  Handle* h = FindHandle(hndl, 0, call);
  if (h && h->type != kHtypeEnv && h->type != kHtypeSession) {
    RecordMisuse(std::string(call) + ": the handle must be an environment or a session");
    return false;
  }
  return h && Find<ErrorHandle>(err, kHtypeError, call);
}

// The live key `key` names; records a misuse otherwise.
ThreadKey* LiveKey(void* key, const char* call) {
  auto* k = static_cast<ThreadKey*>(key);
  if (k && Keys().Has(k)) return k;
  RecordMisuse(std::string(call) + ": not a live thread key");
  return nullptr;
}

}  // namespace

STANDIN_EXPORT void OCIThreadProcessInit(void) {
  // Nothing to set up: keys are made on demand and live in the registry above.
}

STANDIN_EXPORT int32_t OCIThreadKeyInit(void* hndl, void* err, void** key, void (*dest_fn)(void*)) {
  return Guard("OCIThreadKeyInit", [&]() -> int32_t {
    if (!CheckHandles(hndl, err, "OCIThreadKeyInit")) return kInvalidHandle;
    if (!key) {
      RecordMisuse("OCIThreadKeyInit: NULL key pointer");
      return kInvalidHandle;
    }
    auto k = std::make_unique<ThreadKey>();
    if (pthread_key_create(&k->key, dest_fn) != 0) {
      return Fail(static_cast<ErrorHandle*>(err), Ora(600, "OCIThreadKeyInit", "no key left"));
    }
    Keys().Add(k.get());
    *key = k.release();
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCIThreadKeyDestroy(void* hndl, void* err, void** key) {
  return Guard("OCIThreadKeyDestroy", [&]() -> int32_t {
    if (!CheckHandles(hndl, err, "OCIThreadKeyDestroy")) return kInvalidHandle;
    auto* k = key ? static_cast<ThreadKey*>(*key) : nullptr;
    if (!k || !Keys().Remove(k)) {
      RecordMisuse("OCIThreadKeyDestroy: not a live thread key");
      return kInvalidHandle;
    }
    // The values stay with their threads; destroying the key does not run their destructor.
    pthread_key_delete(k->key);
    delete k;
    *key = nullptr;
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCIThreadKeyGet(void* hndl, void* err, void* key, void** value) {
  return Guard("OCIThreadKeyGet", [&]() -> int32_t {
    if (!CheckHandles(hndl, err, "OCIThreadKeyGet")) return kInvalidHandle;
    ThreadKey* k = LiveKey(key, "OCIThreadKeyGet");
    if (!k) return kInvalidHandle;
    if (!value) {
      RecordMisuse("OCIThreadKeyGet: NULL value pointer");
      return kInvalidHandle;
    }
    *value = pthread_getspecific(k->key);
    return kSuccess;
  });
}

STANDIN_EXPORT int32_t OCIThreadKeySet(void* hndl, void* err, void* key, void* value) {
  return Guard("OCIThreadKeySet", [&]() -> int32_t {
    if (!CheckHandles(hndl, err, "OCIThreadKeySet")) return kInvalidHandle;
    ThreadKey* k = LiveKey(key, "OCIThreadKeySet");
    if (!k) return kInvalidHandle;
    if (pthread_setspecific(k->key, value) != 0) {
      return Fail(static_cast<ErrorHandle*>(err), Ora(600, "OCIThreadKeySet", "out of memory"));
    }
    return kSuccess;
  });
}
