// Oracle DATE values in their 7-byte form and points in time, the DATE read as wall-clock time
// in the connection string's zone. Pure functions; thread-safe.
#ifndef OCI_WALL_TIME_H_
#define OCI_WALL_TIME_H_

#include "oci/zone.h"
#include "sql/value.h"

namespace oci {

// `t` as a DATE of wall-clock time in `zone` (fractions of seconds dropped).
void TimeToOracleDate(sql::Time t, const Zone& zone, unsigned char out[7]);
// The point in time a DATE of wall-clock time in `zone` stands for.
sql::Time OracleDateToTime(const unsigned char in[7], const Zone& zone);

}  // namespace oci

#endif  // OCI_WALL_TIME_H_
