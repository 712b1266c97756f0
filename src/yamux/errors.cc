/*
 * Defines the error sentinels through one macro that expands to an accessor function per error.
 * Each accessor builds its error on the first call and returns a reference to that same object
 * from then on, which is what lets callers compare by identity.
 */
#include "yamux/errors.h"

namespace yamux {
// Sentinels live for the whole process and are never destroyed, so they stay valid during exit.
#define YAMUX_SENTINEL(name, text)                                                 \
  const base::Error& name() {                                                      \
    static const base::Error* const err = new base::Error(base::Error::New(text)); \
    return *err;                                                                   \
  }

// Initialisation of a function-local static is thread-safe, so concurrent first calls still create
// one object. A new entry also needs its declaration in errors.h, or callers cannot reach it.
YAMUX_SENTINEL(ErrInvalidVersion, "invalid protocol version")
YAMUX_SENTINEL(ErrInvalidMsgType, "invalid msg type")
YAMUX_SENTINEL(ErrSessionShutdown, "session shutdown")
YAMUX_SENTINEL(ErrStreamsExhausted, "streams exhausted")
YAMUX_SENTINEL(ErrDuplicateStream, "duplicate stream initiated")
YAMUX_SENTINEL(ErrRecvWindowExceeded, "recv window exceeded")
YAMUX_SENTINEL(ErrSendWindowOverflow, "send window overflow")
YAMUX_SENTINEL(ErrTimeout, "i/o deadline reached")
YAMUX_SENTINEL(ErrStreamClosed, "stream closed")
YAMUX_SENTINEL(ErrUnexpectedFlag, "unexpected flag")
YAMUX_SENTINEL(ErrRemoteGoAway, "remote end is not accepting connections")
YAMUX_SENTINEL(ErrConnectionReset, "connection reset")
YAMUX_SENTINEL(ErrConnectionWriteTimeout, "connection write timeout")
YAMUX_SENTINEL(ErrKeepAliveTimeout, "keepalive timeout")
YAMUX_SENTINEL(ErrRemoteProtocolError, "yamux protocol error")
YAMUX_SENTINEL(ErrRemoteInternalError, "remote yamux internal error")
YAMUX_SENTINEL(ErrUnexpectedGoAway, "unexpected go away received")

#undef YAMUX_SENTINEL

}  // namespace yamux
