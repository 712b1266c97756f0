// Writes the field encodings of the two-task protocol (TTC) that Oracle's client and server
// exchange inside Oracle Net data packets: raw bytes and big- and little-endian integers, the
// variable-length "universal" integers (a length byte, then the value's significant bytes),
// byte strings with a length prefix (chunked beyond 252 bytes) and key/value pairs. A Writer
// appends to a string it does not own; not synchronised.
#ifndef ORANET_TTC_WRITER_H_
#define ORANET_TTC_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace oranet {

class Writer {
 public:
  explicit Writer(std::string* out) : out_(out) {}

  void U8(uint8_t v) { out_->push_back(static_cast<char>(v)); }
  void U16BE(uint16_t v);
  void U16LE(uint16_t v);
  void U32BE(uint32_t v);
  void U64BE(uint64_t v);
  // Universal integers: 0 is one zero byte; otherwise the byte count, then the value in as
  // few big-endian bytes as the count allows (1, 2, 4 or 8). Signed forms set the count's high
  // bit for a negative value and write its magnitude.
  void UB2(uint16_t v) { Universal(v); }
  void UB4(uint32_t v) { Universal(v); }
  void UB8(uint64_t v) { Universal(v); }
  void SB4(int32_t v);
  void SB8(int64_t v);
  void Raw(std::string_view bytes) { out_->append(bytes); }
  // A byte string: its length in one byte (up to 252), or the long-length indicator 254
  // followed by chunks (UB4 length, bytes) and a zero UB4. The empty string is one zero byte.
  void BytesWithLength(std::string_view bytes);
  // A null value where a byte string stands: one zero byte.
  void Null() { U8(0); }
  // A key/value pair as both directions of the login exchange carry them: UB4 key length, the
  // key as a byte string, UB4 value length, the value as a byte string (absent when empty),
  // UB4 flags.
  void KeyValue(std::string_view key, std::string_view value, uint32_t flags = 0);

  std::string* out() const { return out_; }

 private:
  void Universal(uint64_t v);

  std::string* out_;
};

}  // namespace oranet

#endif  // ORANET_TTC_WRITER_H_
