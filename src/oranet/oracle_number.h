// Oracle's NUMBER format on the wire: an exponent byte, then up to 20 base-100 digits (each
// stored plus one for a positive number, as 101 minus the digit for a negative one, which also
// ends with 102 when it has fewer than 20 digits); zero is the single byte 0x80. Conversions
// to and from decimal text; pure functions.
#ifndef ORANET_ORACLE_NUMBER_H_
#define ORANET_ORACLE_NUMBER_H_

#include <string>
#include <string_view>

#include "base/result.h"

namespace oranet {

// The NUMBER bytes of a decimal text: an optional sign, digits with an optional point, and an
// optional exponent ("-12.5", "1e10", ".25"). Fails when the text is no number or needs more
// than 40 significant digits or an exponent Oracle cannot hold.
base::Result<std::string> EncodeNumber(std::string_view decimal);
// The decimal text of NUMBER bytes, without exponent ("-12.5", "0.001", "10000000000").
base::Result<std::string> DecodeNumber(std::string_view bytes);

}  // namespace oranet

#endif  // ORANET_ORACLE_NUMBER_H_
