/*
 * Reads protocol fields one after another from a byte sequence, checking that the bytes are there
 * before moving pos_ past them. The first failure sticks: later reads give zero or empty results
 * and keep the first error, so a decoder may read several fields and check ok() afterwards.
 * Running out of bytes ends in kTruncated, while content that breaks the format ends in
 * kMalformed.
 */
#include "oranet/ttc_reader.h"

namespace oranet {
namespace {

constexpr uint8_t kNullIndicator = 255;
constexpr uint8_t kLongLengthIndicator = 254;

}  // namespace

bool Reader::Need(size_t n) {
  if (state_ != State::kOk) return false;
  if (remaining() >= n) return true;
  state_ = State::kTruncated;
  error_ = "message ends at byte " + std::to_string(data_.size()) + " where " + std::to_string(n) +
           " more bytes were expected";
  return false;
}

void Reader::Fail(std::string why) {
  if (state_ != State::kOk) return;
  state_ = State::kMalformed;
  error_ = std::move(why) + " at byte " + std::to_string(pos_);
}

uint8_t Reader::U8() {
  if (!Need(1)) return 0;
  return static_cast<uint8_t>(data_[pos_++]);
}

uint16_t Reader::U16BE() {
  if (!Need(2)) return 0;
  uint16_t v = static_cast<uint16_t>(static_cast<uint8_t>(data_[pos_]) << 8 |
                                     static_cast<uint8_t>(data_[pos_ + 1]));
  pos_ += 2;
  return v;
}

uint16_t Reader::U16LE() {
  if (!Need(2)) return 0;
  uint16_t v = static_cast<uint16_t>(static_cast<uint8_t>(data_[pos_ + 1]) << 8 |
                                     static_cast<uint8_t>(data_[pos_]));
  pos_ += 2;
  return v;
}

uint32_t Reader::U32BE() {
  uint32_t high = U16BE();
  // The high half is read in its own statement because C++ does not fix which operand of | is
  // evaluated first.
  return high << 16 | U16BE();
}

uint64_t Reader::U64BE() {
  uint64_t high = U32BE();
  return high << 32 | U32BE();
}

// Reads a size byte and then that many bytes, high byte first: 02 01 2C gives 300, and a lone 00
// gives 0. A size byte with its top bit set marks a negative number and is refused.
uint64_t Reader::Universal(size_t max, const char* what) {
  const size_t at = pos_;
  uint8_t size = U8();
  if (size == 0) return 0;
  if (size & 0x80) {
    pos_ = at;
    Fail(std::string("negative ") + what);
    return 0;
  }
  if (size > max) {
    // Stepping back makes the error name the position of the size byte.
    pos_ = at;
    Fail(std::string(what) + " of " + std::to_string(size) + " bytes");
    return 0;
  }
  return BigEndian(size);
}

uint64_t Reader::BigEndian(size_t size) {
  if (!Need(size)) return 0;
  uint64_t v = 0;
  for (size_t i = 0; i < size; ++i) v = v << 8 | static_cast<uint8_t>(data_[pos_++]);
  return v;
}

// Like Universal, but the size byte's top bit is the sign: 81 05 gives -5. A bare 80, a sign
// without a size, is refused.
int64_t Reader::Signed(size_t max, const char* what) {
  const size_t at = pos_;
  uint8_t size = U8();
  if (size == 0) return 0;
  const bool negative = size & 0x80;
  size &= 0x7f;
  if (size == 0 || size > max) {
    pos_ = at;
    Fail(std::string(what) + " of " + std::to_string(size) + " bytes");
    return 0;
  }
  const uint64_t v = BigEndian(size);
  // Keeping 63 bits means the negation below cannot overflow.
  const int64_t magnitude = static_cast<int64_t>(v & 0x7fffffffffffffffULL);
  return negative ? -magnitude : magnitude;
}

std::string_view Reader::Raw(size_t n) {
  if (!Need(n)) return {};
  std::string_view v = data_.substr(pos_, n);
  pos_ += n;
  return v;
}

// Lengths 1 to 253 are followed by that many bytes, 0 and 255 mean no bytes, and 254 starts a
// chunked value. On failure `out` may hold the chunks read so far, so check the result first.
bool Reader::BytesWithLengthInto(std::string* out) {
  out->clear();
  uint8_t length = U8();
  if (!ok()) return false;
  if (length == 0 || length == kNullIndicator) return true;
  if (length != kLongLengthIndicator) {
    std::string_view bytes = Raw(length);
    out->assign(bytes);
    return ok();
  }
  // Chunks until a zero length; each is bounded by the bytes actually present.
  while (true) {
    uint32_t chunk = UB4();
    if (!ok()) return false;
    if (chunk == 0) break;
    std::string_view bytes = Raw(chunk);
    if (!ok()) return false;
    out->append(bytes);
  }
  return true;
}

// Nothing is returned both for a null and for a failed read; ok() tells them apart.
std::optional<std::string> Reader::BytesWithLength() {
  const size_t at = pos_;
  std::string out;
  if (!BytesWithLengthInto(&out)) return std::nullopt;
  if (out.empty()) {
    // A null: length byte 0 or 255 (a long value never ends up empty here).
    uint8_t first = static_cast<uint8_t>(data_[at]);
    if (first == 0 || first == kNullIndicator) return std::nullopt;
  }
  return out;
}

// `max` counts the terminating zero: with 4, "abc" and its zero fit, but "abcd" fails.
std::string Reader::NullTerminated(size_t max) {
  std::string out;
  for (size_t i = 0; i < max; ++i) {
    uint8_t c = U8();
    if (!ok()) return {};
    if (c == 0) return out;
    out.push_back(static_cast<char>(c));
  }
  Fail("text without its terminating zero within " + std::to_string(max) + " bytes");
  return {};
}

// Lengths are sent twice, once ahead and once with the bytes, and the two must agree.
bool Reader::KeyValue(std::string* key, std::string* value, uint32_t* flags) {
  uint32_t key_length = UB4();
  if (!BytesWithLengthInto(key)) return false;
  if (key->size() != key_length) {
    Fail("key of " + std::to_string(key->size()) + " bytes announced as " +
         std::to_string(key_length));
    return false;
  }
  uint32_t value_length = UB4();
  value->clear();
  // A value announced as 0 has no length byte of its own; reading one would swallow the start of
  // the flags.
  if (value_length > 0 && !BytesWithLengthInto(value)) return false;
  if (value->size() != value_length) {
    Fail("value of " + std::to_string(value->size()) + " bytes announced as " +
         std::to_string(value_length));
    return false;
  }
  *flags = UB4();
  return ok();
}

}  // namespace oranet
