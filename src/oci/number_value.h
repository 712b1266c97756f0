// How a NUMBER column reaches the pool on every path to Oracle, from the decimal text the
// column holds: an integer when the text is one that fits 64 bits, else a float when it reads
// as one whole, else the text itself. Pure function; thread-safe.
#ifndef OCI_NUMBER_VALUE_H_
#define OCI_NUMBER_VALUE_H_

#include <string>

#include "sql/value.h"

namespace oci {

sql::Value NumberFromText(std::string text);

}  // namespace oci

#endif  // OCI_NUMBER_VALUE_H_
