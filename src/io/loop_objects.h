// LoopObjects: what an owner has running on event loops (bridges, TLS connections), so that it
// can stop them all and wait until they are gone. Each object is added with the loop it runs
// on and removes itself when it ends; StopAllAndWait posts the object's Stop() to that loop.
// Thread-safe; mu_ guards the set.
#ifndef IO_LOOP_OBJECTS_H_
#define IO_LOOP_OBJECTS_H_

#include <cstddef>
#include <map>
#include <memory>
#include <utility>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "io/event_loop.h"

namespace io {

template <typename T>
class LoopObjects {
 public:
  void Add(const std::shared_ptr<T>& object, EventLoop* loop) EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    live_.emplace(object.get(), std::make_pair(std::weak_ptr<T>(object), loop));
  }

  void Remove(T* object) EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    live_.erase(object);
    cv_.SignalAll();
  }

  size_t size() const EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    return live_.size();
  }

  // Not from a loop thread, which the objects' Stop needs.
  void StopAllAndWait() EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    for (auto& [raw, entry] : live_) {
      std::weak_ptr<T> weak = entry.first;
      entry.second->Post([weak] {
        if (auto object = weak.lock()) object->Stop();
      });
    }
    while (!live_.empty()) cv_.Wait(&mu_);
  }

 private:
  mutable base::Mutex mu_;
  base::CondVar cv_;
  std::map<T*, std::pair<std::weak_ptr<T>, EventLoop*>> live_ GUARDED_BY(mu_);
};

}  // namespace io

#endif  // IO_LOOP_OBJECTS_H_
