/*
 * Converts single values between the simulation's Value and the raw memory of a client's binds and
 * defines. ReadBind decodes the bytes behind a bind according to its external type. WriteDefine
 * finds the slot for a row, settles NULL, and passes the value to the writer for the define's
 * type; a dynamic define leaves that path at once and has its buffers supplied by a callback. The
 * fixed-size copies on both paths rely on the type and size pairs that SupportedBufferType
 * accepts. Dates cross in both directions as text, through DateText and ParseDate.
 */
#include "tools/oracle_standin/buffer_values.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "tools/oracle_standin/oci_constants.h"
#include "tools/oracle_standin/oracle_number.h"

namespace oracle_standin {
namespace {

// OCIDate: the year (sb2), then month, day, hour, minute and second bytes and one of padding.
constexpr size_t kOciDateSize = 8;
// Oracle's 7-byte DATE.
constexpr size_t kDateSize = 7;

// These are the widths the integer readers can take: ReadSigned treats anything but 1, 2 and 4 as
// 8 bytes, and ReadUnsigned copies into an 8-byte integer.
bool IntegerSize(int64_t n) { return n == 1 || n == 2 || n == 4 || n == 8; }

// The fields of a date and time.
struct DateParts {
  // The zeros matter: a text with only a date fills three fields, so "2024-03-05" keeps 0 for the
  // others and means midnight.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Dates are held as "YYYY-MM-DD[ HH:MM:SS[.fraction]]" texts; ORA-01861 for anything else.
MaybeError ParseDate(const std::string& text, DateParts* d) {
  // The count of converted fields tells the two accepted shapes apart: 3 for a date alone, 6 for a
  // date with a time. A fraction after the seconds is not read, so it does not survive into a
  // DATE.
  int fields = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &d->year, &d->month, &d->day,
                           &d->hour, &d->minute, &d->second);
  // Year 0 does not exist in this calendar, so -1 is followed by 1.
  if ((fields != 3 && fields != 6) || d->year < -4712 || d->year > 9999 || d->year == 0 ||
      d->month < 1 || d->month > 12 || d->day < 1 || d->day > 31 || d->hour < 0 || d->hour > 23 ||
      d->minute < 0 || d->minute > 59 || d->second < 0 || d->second > 59) {
    return Ora(1861);
  }
  return std::nullopt;
}

// Produces the text form that ParseDate reads back; the fraction appears only when it is not zero.
std::string DateText(const DateParts& d, uint32_t nanoseconds = 0) {
  char text[48];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  std::string out = text;
  if (nanoseconds != 0) {
    std::snprintf(text, sizeof(text), ".%09u", nanoseconds);
    out += text;
    // Trailing zeros go: 500000000 prints as ".500000000" and ends as ".5". Since the number is
    // not zero, a digit always remains after the point.
    out.erase(out.find_last_not_of('0') + 1);
  }
  return out;
}

// The bytes are copied into a signed integer of exactly their width, so the widening on return
// extends the sign: FF FF with `n` 2 gives -1. Copying also avoids any demand on the alignment of
// `p`.
int64_t ReadSigned(const char* p, int64_t n) {
  switch (n) {
    case 1: {
      int8_t x;
      std::memcpy(&x, p, 1);
      return x;
    }
    case 2: {
      int16_t x;
      std::memcpy(&x, p, 2);
      return x;
    }
    case 4: {
      int32_t x;
      std::memcpy(&x, p, 4);
      return x;
    }
    default: {
      int64_t x;
      std::memcpy(&x, p, 8);
      return x;
    }
  }
}

// The bytes not copied stay zero, so FF FF with `n` 2 gives 65535. `n` must not exceed 8.
uint64_t ReadUnsigned(const char* p, int64_t n) {
  uint64_t x = 0;
  std::memcpy(&x, p, static_cast<size_t>(n));  // little-endian: the low bytes come first
  return x;
}

// The `n` low bytes of `x` (a two's complement integer) in native order.
void StoreInteger(char* dst, uint64_t x, int64_t n) {
  std::memcpy(dst, &x, static_cast<size_t>(n));  // little-endian: the low bytes come first
}

// The length a text bind holds: its length indicator, else its buffer size.
MaybeError BoundLength(const BufferHandle* b, int64_t* n) {
  *n = b->size;
  // Without a length indicator the whole buffer counts as the value.
  if (!b->length) return std::nullopt;
  *n = b->length32 ? *static_cast<uint32_t*>(b->length) : *static_cast<uint16_t*>(b->length);
  // The caller copies `n` bytes from the buffer, so a length beyond its end has to be refused
  // before that.
  if (*n > b->size) return Ora(1460);
  return std::nullopt;
}

// The value of the TIMESTAMP descriptor a SQLT_TIMESTAMP bind points at.
MaybeError ReadTimestamp(const char* p, Value* out) {
  void* desc = nullptr;
  // The buffer holds a pointer to the descriptor rather than the descriptor itself, and is copied
  // bytewise because it need not be aligned.
  std::memcpy(&desc, p, sizeof desc);
  auto* dt = Find<DateTimeDescriptor>(desc, kDtypeTimestamp, "OCIStmtExecute (TIMESTAMP bind)");
  if (!dt) return Ora(1460);
  if (!dt->set) return Ora(1841);
  DateParts d{dt->year, dt->month, dt->day, dt->hour, dt->minute, dt->second};
  *out = Value::Text(DateText(d, dt->nanoseconds));
  return std::nullopt;
}

// The client's length array has 2-byte or 4-byte elements, and length32 says which; indexing with
// the wrong width would land in another row's entry.
void SetLength(BufferHandle* d, size_t row, uint64_t n) {
  if (!d->length) return;
  if (d->length32) {
    static_cast<uint32_t*>(d->length)[row] = static_cast<uint32_t>(n);
  } else {
    // Capped rather than cut to 16 bits: 70000 is reported as 65535, where plain narrowing would
    // give 4464.
    static_cast<uint16_t*>(d->length)[row] = static_cast<uint16_t>(std::min<uint64_t>(n, 65535));
  }
}

MaybeError WriteDate(BufferHandle* d, char* dst, size_t row, const Value& v) {
  DateParts p;
  // Going through the text form lets a text value of the right shape fill a date define too; other
  // values end in ORA-01861.
  if (auto e = ParseDate(v.ToText(), &p)) return e;
  // ParseDate accepts years down to -4712, but neither layout below is written for a year before
  // 1.
  if (p.year < 1) return Ora(1841);
  if (d->dty == kSqltOdt) {
    int16_t year = static_cast<int16_t>(p.year);
    // An OCIDate holds its fields as they are, without the offsets of the 7-byte DATE; the last
    // byte is the padding.
    unsigned char rest[6] = {
        static_cast<unsigned char>(p.month),  static_cast<unsigned char>(p.day),
        static_cast<unsigned char>(p.hour),   static_cast<unsigned char>(p.minute),
        static_cast<unsigned char>(p.second), 0};
    std::memcpy(dst, &year, 2);
    std::memcpy(dst + 2, rest, sizeof rest);
    SetLength(d, row, kOciDateSize);
    return std::nullopt;
  }
  // Century and year (each + 100), month, day, hour, minute and second (each + 1).
  unsigned char out[kDateSize] = {static_cast<unsigned char>(p.year / 100 + 100),
                                  static_cast<unsigned char>(p.year % 100 + 100),
                                  static_cast<unsigned char>(p.month),
                                  static_cast<unsigned char>(p.day),
                                  static_cast<unsigned char>(p.hour + 1),
                                  static_cast<unsigned char>(p.minute + 1),
                                  static_cast<unsigned char>(p.second + 1)};
  // For 2024-03-05 10:20:30 the bytes are 120, 124, 3, 5, 11, 21, 31.
  std::memcpy(dst, out, kDateSize);
  SetLength(d, row, kDateSize);
  return std::nullopt;
}

void WriteText(BufferHandle* d, char* dst, size_t row, const std::string& text, bool* truncated) {
  // A kSqltStr buffer gives up one byte to the terminator, so 10 bytes hold at most 9 of text.
  size_t room = static_cast<size_t>(d->size) - (d->dty == kSqltStr ? 1 : 0);
  size_t n = std::min(room, text.size());
  std::memcpy(dst, text.data(), n);
  // Fixed-width text is padded with blanks and reported at full width: "HELLO" in 8 bytes gets
  // three blanks and the length 8.
  if (d->dty == kSqltAfc) {
    std::memset(dst + n, ' ', room - n);
    n = room;
  }
  if (d->dty == kSqltStr) dst[n] = 0;
  SetLength(d, row, n);
  // On truncation the length entry holds what was stored and the indicator the full size: "abcdef"
  // in a 4-byte kSqltChr buffer gives length 4, indicator 6 and return code 1406. A size that an
  // int16_t cannot hold is shown as -2. `*truncated` is never cleared here, so one flag can serve
  // several calls.
  if (text.size() > room) {
    *truncated = true;
    if (d->indicator) {
      d->indicator[row] = text.size() > 32767 ? -2 : static_cast<int16_t>(text.size());
    }
    if (d->rcode) d->rcode[row] = 1406;
  }
}

MaybeError WriteInteger(BufferHandle* d, char* dst, size_t row, const Value& v) {
  auto num = v.ToNumber();
  if (!num) return Ora(1722);
  // Fractions round half away from zero, so 2.5 is stored as 3 and -2.5 as -3.
  double r = std::round(*num);
  bool is_signed = d->dty == kSqltInt;
  int bits = static_cast<int>(d->size) * 8;
  // Two bytes give -32768 to 32767 when signed and 0 to 65535 when unsigned, so a negative value
  // never fits an unsigned define.
  double lo = is_signed ? -std::ldexp(1.0, bits - 1) : 0;
  double hi = is_signed ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
  if (r < lo || r > hi) return Ora(1455);
  // A negative double goes through int64_t first, because converting it straight to an unsigned
  // type is undefined.
  uint64_t x =
      is_signed ? static_cast<uint64_t>(static_cast<int64_t>(r)) : static_cast<uint64_t>(r);
  // Integers keep their exact value; the rounded double only decides the range.
  if (v.kind == Value::Kind::kInt) x = static_cast<uint64_t>(v.i);
  StoreInteger(dst, x, d->size);
  SetLength(d, row, static_cast<uint64_t>(d->size));
  return std::nullopt;
}

MaybeError WriteNumber(BufferHandle* d, char* dst, size_t row, const Value& v) {
  std::optional<Value> number = v;
  // Text is accepted when it parses as a number; otherwise the client gets ORA-01722.
  if (!v.is_number()) number = ParseNumber(v.ToText());
  if (!number) return Ora(1722);
  // Encoding into a local array first leaves the client's buffer untouched when EncodeVnu fails.
  uint8_t bytes[kVnuSize];
  if (auto e = EncodeVnu(*number, bytes)) return e;
  std::memcpy(dst, bytes, kVnuSize);
  SetLength(d, row, kVnuSize);
  return std::nullopt;
}

MaybeError WriteFloat(BufferHandle* d, char* dst, size_t row, const Value& v) {
  auto num = v.ToNumber();
  if (!num) return Ora(1722);
  if (d->size == 4) {
    float f = static_cast<float>(*num);
    std::memcpy(dst, &f, 4);
  } else {
    std::memcpy(dst, &*num, 8);
  }
  SetLength(d, row, static_cast<uint64_t>(d->size));
  return std::nullopt;
}

// A dynamic define's value, handed over in the pieces the client's buffers hold: the callback
// gives a buffer for each piece, the first marked OCI_FIRST_PIECE, the rest OCI_NEXT_PIECE.
MaybeError WriteDynamic(BufferHandle* d, size_t row, const Value& v) {
  std::string text = v.ToText();
  size_t done = 0;
  uint8_t piece = kFirstPiece;
  // The body runs at least once, so an empty text or a NULL still reaches the callback and gets
  // its length and indicator set.
  do {
    void* buffer = nullptr;
    uint32_t* length = nullptr;
    void* indicator = nullptr;
    uint16_t* rcode = nullptr;
    int32_t rc = d->callback(d->dynamic_context, d, static_cast<uint32_t>(row), &buffer, &length,
                             &piece, &indicator, &rcode);
    // The length pointer is required because it works both ways: it brings the buffer's capacity
    // in and takes the number of bytes stored back out.
    if (rc != kContinue || !length) return Ora(24343);
    size_t room = *length;
    if (room == 0 && done < text.size()) return Ora(24343);  // no buffer: it would never end
    if (rcode) *rcode = 0;
    if (v.is_null()) {
      if (!indicator) return Ora(1405);
      *static_cast<int16_t*>(indicator) = -1;
      *length = 0;
      return std::nullopt;
    }
    if (indicator) *static_cast<int16_t*>(indicator) = 0;
    // Ten bytes with buffers of 4 go out as pieces of 4, 4 and 2, with `done` at 4, 8 and 10.
    size_t n = std::min(room, text.size() - done);
    if (n > 0 && !buffer) return Ora(24343);
    if (n > 0) std::memcpy(buffer, text.data() + done, n);
    *length = static_cast<uint32_t>(n);
    done += n;
    piece = kNextPiece;
  } while (done < text.size());
  return std::nullopt;
}

}  // namespace

std::string ToClientCharset(const EnvHandle* env, std::string s) {
  if (env->charset == kCharsetUs7Ascii) {
    for (char& c : s) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
  }
  return s;
}

bool SupportedBufferType(uint16_t dty, int64_t size, bool bind) {
  switch (dty) {
    case kSqltChr:
    case kSqltStr:
    case kSqltAfc:
    case kSqltAvc:
    case kSqltBin:
      return size >= 0;  // a zero-length text is NULL
    case kSqltDat:
      return size == static_cast<int64_t>(kDateSize);
    case kSqltOdt:
      return size == static_cast<int64_t>(kOciDateSize);
    case kSqltVnu:
      return size == static_cast<int64_t>(kVnuSize);
    case kSqltTimestamp:
      // Only binds may use this type: WriteDefine has no case for it and would treat it as a
      // float.
      return bind && size == static_cast<int64_t>(sizeof(void*));  // a descriptor pointer
    case kSqltInt:
    case kSqltUin:
      return IntegerSize(size);
    case kSqltFlt:
      return size == 4 || size == 8;
    case kSqltBdouble:
    case kSqltIbdouble:
      return size == 8;
    // Unknown types must be refused here, since ReadBind and WriteDefine take any type they do not
    // list for a float.
    default:
      return false;
  }
}

MaybeError ReadBind(const EnvHandle* env, const BufferHandle* b, Value* out) {
  // The indicator is looked at before the buffer, whose content means nothing when the client says
  // NULL.
  if ((b->indicator && *b->indicator == -1) || !b->value) {
    *out = Value::Null();
    return std::nullopt;
  }
  const char* p = static_cast<const char*>(b->value);
  int64_t n = b->size;
  switch (b->dty) {
    case kSqltChr:
    case kSqltAfc:
    case kSqltAvc:
      if (auto e = BoundLength(b, &n)) return e;
      *out = Value::Text(ToClientCharset(env, std::string(p, static_cast<size_t>(n))));
      return std::nullopt;
    // The text ends at its terminator; strnlen stops at the buffer's size when there is none.
    case kSqltStr:
      *out = Value::Text(ToClientCharset(env, std::string(p, strnlen(p, static_cast<size_t>(n)))));
      return std::nullopt;
    // Raw bytes skip ToClientCharset, which would turn those of 0x80 and above into '?'.
    case kSqltBin:
      if (auto e = BoundLength(b, &n)) return e;
      *out = Value::Text(std::string(p, static_cast<size_t>(n)));
      return std::nullopt;
    case kSqltDat: {
      // Read as unsigned bytes, because a century or year byte above 127 would be negative as a
      // signed char. The arithmetic undoes WriteDate's: 120 and 124 give (120 - 100) * 100 + 24 =
      // 2024, and an hour byte of 11 means 10.
      const auto* d = reinterpret_cast<const unsigned char*>(p);
      DateParts parts{(d[0] - 100) * 100 + (d[1] - 100), d[2], d[3], d[4] - 1, d[5] - 1, d[6] - 1};
      *out = Value::Text(DateText(parts));
      return std::nullopt;
    }
    case kSqltOdt: {
      int16_t year;
      std::memcpy(&year, p, 2);
      const auto* d = reinterpret_cast<const unsigned char*>(p);
      DateParts parts{year, d[2], d[3], d[4], d[5], d[6]};
      *out = Value::Text(DateText(parts));
      return std::nullopt;
    }
    case kSqltTimestamp:
      return ReadTimestamp(p, out);
    case kSqltVnu:
      return DecodeVnu(reinterpret_cast<const uint8_t*>(p), static_cast<size_t>(n), out);
    case kSqltInt:
      *out = Value::Int(ReadSigned(p, n));
      return std::nullopt;
    case kSqltUin: {
      uint64_t v = ReadUnsigned(p, n);
      // Value's integer is signed, so 2^63 and above become a Real and keep only a double's
      // precision.
      if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        *out = Value::Real(static_cast<double>(v));
      } else {
        *out = Value::Int(static_cast<int64_t>(v));
      }
      return std::nullopt;
    }
    // The float types end here; a size of 4 means a float and any other size a double.
    default: {
      double d = 0;
      if (n == 4) {
        float f;
        std::memcpy(&f, p, 4);
        d = f;
      } else {
        std::memcpy(&d, p, 8);
      }
      *out = Value::Real(d);
      return std::nullopt;
    }
  }
}

MaybeError WriteDefine(BufferHandle* d, size_t row, const Value& v, bool* truncated) {
  // This has to come before the address arithmetic, as a dynamic define gets its buffers from the
  // callback and not from d->value.
  if (d->dynamic) return WriteDynamic(d, row, v);
  // The define is an array of equal slots: with a size of 10, row 3 starts at byte 30.
  char* dst = static_cast<char*>(d->value) + row * static_cast<size_t>(d->size);
  if (d->rcode) d->rcode[row] = 0;
  if (v.is_null()) {
    // Without an indicator the client could not tell a NULL from data, so the fetch fails with
    // ORA-01405; with one, the same code goes only into rcode and the call succeeds.
    if (!d->indicator) return Ora(1405);
    d->indicator[row] = -1;
    SetLength(d, row, 0);
    if (d->rcode) d->rcode[row] = 1405;
    return std::nullopt;
  }
  // Set before the writers run, because WriteText replaces it with the full size when it
  // truncates.
  if (d->indicator) d->indicator[row] = 0;
  switch (d->dty) {
    case kSqltDat:
    case kSqltOdt:
      return WriteDate(d, dst, row, v);
    case kSqltBin:
    case kSqltChr:
    case kSqltAfc:
    case kSqltAvc:
    case kSqltStr:
      WriteText(d, dst, row, v.ToText(), truncated);
      return std::nullopt;
    case kSqltInt:
    case kSqltUin:
      return WriteInteger(d, dst, row, v);
    case kSqltVnu:
      return WriteNumber(d, dst, row, v);
    default:
      return WriteFloat(d, dst, row, v);
  }
}

}  // namespace oracle_standin
