// The received, unread bytes of one stream. The receive task writes a payload straight from the
// connection into space it has reserved (invisible to readers until committed), so it holds no
// lock while it waits on the socket; a reader likewise copies out the bytes Front() showed it
// without the lock, since committed bytes stay where they are until they are skipped. Not
// thread-safe by itself: every call happens under the owning stream's receive lock, and one
// consumer at a time calls Front and Skip.
#ifndef YAMUX_RECV_BUFFER_H_
#define YAMUX_RECV_BUFFER_H_

#include <cstddef>
#include <deque>
#include <memory>
#include <string_view>

namespace yamux {

class RecvBuffer {
 public:
  // Unread bytes.
  size_t size() const { return size_; }
  // Space for exactly `n` (> 0) bytes that the caller fills and then commits; only one
  // reservation exists at a time.
  char* Reserve(size_t n);
  // Makes the reserved bytes readable, skipping the first `skip` of them (already delivered).
  void Commit(size_t n, size_t skip = 0);
  // The oldest unread bytes that are contiguous in memory (empty when nothing is unread).
  std::string_view Front() const;
  // Drops the first `n` unread bytes (at most Front().size()).
  void Skip(size_t n);
  // Releases all memory when nothing is unread (keeps a reservation in progress).
  void Shrink();
  // Bytes of memory held.
  size_t CapacityForTesting() const;

 private:
  struct Chunk {
    std::unique_ptr<char[]> data;
    size_t cap = 0;
    size_t begin = 0;  // first unread byte
    size_t end = 0;    // one past the last committed byte
  };
  static constexpr size_t kMinChunk = 4096;

  std::deque<Chunk> chunks_;
  Chunk spare_;
  size_t size_ = 0;
  bool reserved_ = false;
};

}  // namespace yamux

#endif  // YAMUX_RECV_BUFFER_H_
