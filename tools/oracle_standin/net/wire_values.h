// The simulated database's values in the two-task protocol's forms: a result column as a
// describe reports it (NUMBER, VARCHAR2, CHAR blank-padded to its size, DATE), a fetched value
// as its column's bytes, and a bind's bytes as a value. Pure functions.
#ifndef TOOLS_ORACLE_STANDIN_NET_WIRE_VALUES_H_
#define TOOLS_ORACLE_STANDIN_NET_WIRE_VALUES_H_

#include <optional>
#include <string>

#include "oranet/ttc_call.h"
#include "oranet/ttc_reply.h"
#include "tools/oracle_standin/database.h"
#include "tools/oracle_standin/ora_error.h"
#include "tools/oracle_standin/value.h"

namespace oracle_standin::net {

// The describe of result column `c`, the `position`th (from 1).
oranet::ttc::ColumnInfo DescribeColumn(const ResultColumn& c, uint16_t position);
// The bytes of `v` fetched from column `c` (nothing for NULL); ORA-01722 or ORA-01861 when
// the value does not fit the column's type.
MaybeError EncodeValue(const ResultColumn& c, const Value& v, std::optional<std::string>* out);
// The value a bind of type `b` carries; ORA-03115 for bytes that are no such value.
MaybeError DecodeBind(const oranet::ttc::BindMetadata& b, const std::optional<std::string>& bytes,
                      Value* out);

}  // namespace oracle_standin::net

#endif  // TOOLS_ORACLE_STANDIN_NET_WIRE_VALUES_H_
