#include "oci/warnings.h"

#include <memory>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace oci {
namespace {

using Handler = std::function<void(const std::string&)>;

base::Mutex mu;
// Replaced whole, so a report in progress keeps the handler it started with.
std::shared_ptr<const Handler>* handler GUARDED_BY(mu) = new std::shared_ptr<const Handler>;

}  // namespace

void SetWarningHandler(Handler h) {
  auto next = h ? std::make_shared<const Handler>(std::move(h)) : nullptr;
  base::MutexLock lock(&mu);
  *handler = std::move(next);
}

void ReportWarning(const std::string& text) {
  std::shared_ptr<const Handler> h;
  {
    base::MutexLock lock(&mu);
    h = *handler;
  }
  if (h) (*h)(text);
}

}  // namespace oci
