// Oracle's NUMBER in its client form: an exponent byte and up to 20 base-100 digits, preceded by
// a length byte in the 22-byte layout of SQLT_VNU (OCINumber). Converts between that form and
// the simulated database's values. Pure functions; safe from any thread.
#ifndef TOOLS_ORACLE_STANDIN_ORACLE_NUMBER_H_
#define TOOLS_ORACLE_STANDIN_ORACLE_NUMBER_H_

#include <cstddef>
#include <cstdint>

#include "tools/oracle_standin/ora_error.h"
#include "tools/oracle_standin/value.h"

namespace oracle_standin {

// The size of an OCINumber: the length byte and at most 21 bytes of NUMBER.
inline constexpr size_t kVnuSize = 22;

// Reads the SQLT_VNU value in `bytes` (`size` bytes available): an integer when it is one that
// fits, else a real number. ORA-01460 when the bytes are no NUMBER.
MaybeError DecodeVnu(const uint8_t* bytes, size_t size, Value* out);

// Writes `number` (an integer or real value) as SQLT_VNU into `out` (kVnuSize bytes). Values
// too large for a NUMBER fail with ORA-01426; values too small for one become zero.
MaybeError EncodeVnu(const Value& number, uint8_t out[kVnuSize]);

}  // namespace oracle_standin

#endif  // TOOLS_ORACLE_STANDIN_ORACLE_NUMBER_H_
