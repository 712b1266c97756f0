// The errors a session and its streams hand to callers. Each one is a sentinel: callers recognise
// it by identity (`err.Is(ErrTimeout())`) through any wrapping. All functions are thread-safe.
#ifndef YAMUX_ERRORS_H_
#define YAMUX_ERRORS_H_

#include "base/error.h"

namespace yamux {

// A frame header carried a version other than 0: "invalid protocol version".
const base::Error& ErrInvalidVersion();
// A frame header carried a type above 3: "invalid msg type".
const base::Error& ErrInvalidMsgType();
// The session is closed: "session shutdown".
const base::Error& ErrSessionShutdown();
// No stream ids are left on this side: "streams exhausted".
const base::Error& ErrStreamsExhausted();
// The peer opened an id that is already in use: "duplicate stream initiated".
const base::Error& ErrDuplicateStream();
// The peer sent more than the receive window allowed: "recv window exceeded".
const base::Error& ErrRecvWindowExceeded();
// The peer's window update would carry a send window past 2^32-1: "send window overflow".
const base::Error& ErrSendWindowOverflow();
// A deadline or a ping reply limit passed: "i/o deadline reached".
const base::Error& ErrTimeout();
// A write on a stream that this side has closed: "stream closed".
const base::Error& ErrStreamClosed();
// A FIN arrived in a state that cannot take one: "unexpected flag".
const base::Error& ErrUnexpectedFlag();
// The peer sent Go Away: "remote end is not accepting connections".
const base::Error& ErrRemoteGoAway();
// The stream was reset: "connection reset".
const base::Error& ErrConnectionReset();
// A frame was not handed over or written in time: "connection write timeout".
const base::Error& ErrConnectionWriteTimeout();
// A keep-alive ping failed: "keepalive timeout".
const base::Error& ErrKeepAliveTimeout();
// The peer sent Go Away with code 1: "yamux protocol error".
const base::Error& ErrRemoteProtocolError();
// The peer sent Go Away with code 2: "remote yamux internal error".
const base::Error& ErrRemoteInternalError();
// The peer sent Go Away with an unknown code: "unexpected go away received".
const base::Error& ErrUnexpectedGoAway();

}  // namespace yamux

#endif  // YAMUX_ERRORS_H_
