#include "oracle/never_cancelled.h"

namespace oracle {

base::Context NeverCancelled() {
  // The cancel function is dropped at once: nothing can cancel the child.
  return base::Context::WithCancel(base::Context::Background()).first;
}

}  // namespace oracle
