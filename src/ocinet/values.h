// The driver's values on the wire: arguments as bind metadata and bind bytes (numbers as
// NUMBER, text as VARCHAR2 in UTF-8, byte strings as RAW, times as DATE in the connection's
// zone), and fetched column bytes back as values (NUMBER as an integer when it is one, else a
// double, else its text; VARCHAR2 and CHAR as text; DATE and TIMESTAMP as times; RAW as
// bytes; BINARY_FLOAT and BINARY_DOUBLE as doubles). Pure functions.
#ifndef OCINET_VALUES_H_
#define OCINET_VALUES_H_

#include <optional>
#include <string>

#include "base/result.h"
#include "oci/zone.h"
#include "oranet/ttc_call.h"
#include "oranet/ttc_reply.h"
#include "sql/value.h"

namespace ocinet {

// The metadata and bytes of argument `v` (null bytes for SQL NULL).
base::Status EncodeBind(const sql::Value& v, const oci::Zone& zone, oranet::ttc::BindMetadata* meta,
                        std::optional<std::string>* bytes);

// The value of one fetched column; fails on a column type the driver does not read.
base::Result<sql::Value> DecodeColumn(const oranet::ttc::ColumnInfo& column,
                                      const std::optional<std::string>& bytes,
                                      const oci::Zone& zone);

}  // namespace ocinet

#endif  // OCINET_VALUES_H_
