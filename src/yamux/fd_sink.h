// A Stream::DataSink that hands a stream's incoming bytes straight to a socket (for example one
// end of a socketpair that another library reads), from the session's receive thread, without a
// thread hand-off. Bytes the socket cannot take at once stay buffered in the stream until
// Stream::FlushToSink, called once the socket can take more.
// The returned sink may be called from any one thread at a time; it does not own `fd`.
#ifndef YAMUX_FD_SINK_H_
#define YAMUX_FD_SINK_H_

#include "yamux/stream.h"

namespace yamux {

// A sink that writes into `fd` without blocking and reports how many bytes the socket took.
Stream::DataSink NonBlockingFdSink(int fd);

}  // namespace yamux

#endif  // YAMUX_FD_SINK_H_
