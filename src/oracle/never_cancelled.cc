#include "oracle/never_cancelled.h"

namespace oracle {

base::Context NeverCancelled(std::chrono::milliseconds limit) {
  // The cancel function is dropped at once: only the deadline can end the child.
  return base::Context::WithDeadline(base::Context::Background(),
                                     base::Context::Clock::now() + limit)
      .first;
}

}  // namespace oracle
