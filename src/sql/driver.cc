/*
 * Marks errors that mean a lost connection with one shared sentinel, matched by identity through
 * the wrapping.
 */
#include "sql/driver.h"

namespace sql::driver {

const base::Error& ErrBadConn() {
  // Never freed, so the reference outlasts static destruction.
  static const base::Error* const kErr =
      new base::Error(base::Error::New("driver: bad connection"));
  return *kErr;
}

base::Error BadConn(const base::Error& cause) {
  if (cause.Is(ErrBadConn())) return cause;
  return base::Error::WrapAll(cause.text(), {cause, ErrBadConn()});
}

bool IsBadConn(const base::Error& err) { return err.Is(ErrBadConn()); }

}  // namespace sql::driver
