#include "tools/oracle_standin/net/cursors.h"

namespace oracle_standin::net {

MaybeError CursorTable::Open(uint32_t* id) {
  if (cursors_.size() >= kMaxOpen) return Ora(1000);
  // Ids fit the 16 bits an error message carries them in; freed ids are reused.
  while (cursors_.count(next_id_) || next_id_ == 0 || next_id_ > 0xffff) {
    next_id_ = next_id_ >= 0xffff ? 1 : next_id_ + 1;
  }
  *id = next_id_++;
  cursors_[*id] = Cursor{};
  return std::nullopt;
}

Cursor* CursorTable::Find(uint32_t id) {
  auto it = cursors_.find(id);
  return it == cursors_.end() ? nullptr : &it->second;
}

}  // namespace oracle_standin::net
