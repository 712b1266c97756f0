// How many processors this process may run on: what sizes the event loops and decides whether
// spinning pays. Read once, as the affinity of a running process rarely changes and the call
// is not free. Thread-safe.
#ifndef IO_PROCESSORS_H_
#define IO_PROCESSORS_H_

namespace io {

// The processors of this process's affinity mask (at least 1).
int UsableProcessors();

}  // namespace io

#endif  // IO_PROCESSORS_H_
