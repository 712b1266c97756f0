#include "yamux/recv_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace yamux {

char* RecvBuffer::Reserve(size_t n) {
  reserved_ = true;
  if (!chunks_.empty()) {
    Chunk& back = chunks_.back();
    if (back.begin == back.end) back.begin = back.end = 0;  // fully read: start it over
    if (back.cap - back.end >= n) return back.data.get() + back.end;
  }
  Chunk chunk;
  if (spare_.cap >= n) {
    chunk = std::move(spare_);
    spare_ = Chunk();
  } else {
    // Sized by the payload so a stream that only ever sees small frames stays small.
    chunk.cap = std::max(n, kMinChunk);
    chunk.data.reset(new char[chunk.cap]);
  }
  chunk.begin = chunk.end = 0;
  chunks_.push_back(std::move(chunk));
  return chunks_.back().data.get();
}

void RecvBuffer::Commit(size_t n, size_t skip) {
  reserved_ = false;
  Chunk& back = chunks_.back();
  if (back.begin == back.end) back.begin = back.end + skip;
  back.end += n;
  size_ += n - skip;
  // Bytes skipped at the end of a chunk that still has readable bytes cannot be represented,
  // so callers skip only when nothing was buffered (then begin moves past them).
}

std::string_view RecvBuffer::Front() const {
  for (const Chunk& c : chunks_) {
    if (c.begin < c.end) return {c.data.get() + c.begin, c.end - c.begin};
  }
  return {};
}

void RecvBuffer::Skip(size_t n) {
  while (n > 0 && size_ > 0) {
    Chunk& front = chunks_.front();
    size_t take = std::min(n, front.end - front.begin);
    front.begin += take;
    size_ -= take;
    n -= take;
    if (front.begin == front.end && chunks_.size() > 1) {
      // The last chunk may hold the receive task's reservation, so only earlier ones go.
      if (front.cap > spare_.cap) spare_ = std::move(front);
      chunks_.pop_front();
    }
  }
}

void RecvBuffer::Shrink() {
  if (size_ != 0) return;
  spare_ = Chunk();
  if (reserved_) {
    while (chunks_.size() > 1) chunks_.pop_front();
  } else {
    chunks_.clear();
  }
}

size_t RecvBuffer::CapacityForTesting() const {
  size_t total = spare_.cap;
  for (const Chunk& c : chunks_) total += c.cap;
  return total;
}

}  // namespace yamux
