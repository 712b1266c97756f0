// Reads the field encodings of the two-task protocol (see ttc_writer.h) from a byte string it
// does not own. Reads never go past the end: the first failure sticks, later reads return
// zeros, and the reader says whether it ran out of bytes (more may still arrive in a later
// packet) or met a value that no peer may send. Not synchronised.
#ifndef ORANET_TTC_READER_H_
#define ORANET_TTC_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oranet {

class Reader {
 public:
  enum class State { kOk, kTruncated, kMalformed };

  explicit Reader(std::string_view data) : data_(data) {}

  uint8_t U8();
  uint16_t U16BE();
  uint16_t U16LE();
  uint32_t U32BE();
  uint64_t U64BE();
  uint16_t UB2() { return static_cast<uint16_t>(Universal(2, "UB2")); }
  uint32_t UB4() { return static_cast<uint32_t>(Universal(4, "UB4")); }
  uint64_t UB8() { return Universal(8, "UB8"); }
  int16_t SB2() { return static_cast<int16_t>(Signed(2, "SB2")); }
  int32_t SB4() { return static_cast<int32_t>(Signed(4, "SB4")); }
  int64_t SB8() { return Signed(8, "SB8"); }
  // The next `n` bytes (empty after a failure).
  std::string_view Raw(size_t n);
  // A byte string with its length prefix; nothing for a null (length byte 0 or 255).
  std::optional<std::string> BytesWithLength();
  // As BytesWithLength, reading the value into `out` ("" for a null); false after a failure.
  bool BytesWithLengthInto(std::string* out);
  // Bytes up to and including a zero byte, at most `max` of them; the zero is not returned.
  std::string NullTerminated(size_t max);
  // A key/value pair as Writer::KeyValue writes it.
  bool KeyValue(std::string* key, std::string* value, uint32_t* flags);

  // Records a malformed value (the first failure wins).
  void Fail(std::string why);
  bool ok() const { return state_ == State::kOk; }
  State state() const { return state_; }
  // Why reading failed, naming the byte offset.
  const std::string& error() const { return error_; }
  size_t pos() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  bool AtEnd() const { return pos_ == data_.size(); }
  std::string_view data() const { return data_; }

 private:
  bool Need(size_t n);
  uint64_t Universal(size_t max, const char* what);
  int64_t Signed(size_t max, const char* what);
  // The next `size` bytes as a big-endian number.
  uint64_t BigEndian(size_t size);

  std::string_view data_;
  size_t pos_ = 0;
  State state_ = State::kOk;
  std::string error_;
};

}  // namespace oranet

#endif  // ORANET_TTC_READER_H_
