// Values in and out of a client's bind and define buffers, by external data type: texts, RAW,
// native integers and floats, Oracle's DATE (7 bytes), OCIDate, NUMBER (SQLT_VNU) and TIMESTAMP
// descriptors; and the pieces of a dynamic define. Called on the thread that owns the
// statement; touches only the buffers the client handed over.
#ifndef TOOLS_ORACLE_STANDIN_BUFFER_VALUES_H_
#define TOOLS_ORACLE_STANDIN_BUFFER_VALUES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/oracle_standin/handles.h"
#include "tools/oracle_standin/ora_error.h"
#include "tools/oracle_standin/value.h"

namespace oracle_standin {

// As a client in a 7-bit character set would send it: bytes it cannot represent become '?'.
std::string ToClientCharset(const EnvHandle* env, std::string s);

// True when a bind (or define) of `dty` may have a buffer of `size` bytes.
bool SupportedBufferType(uint16_t dty, int64_t size, bool bind);

// The value a bind sends.
MaybeError ReadBind(const EnvHandle* env, const BufferHandle* b, Value* out);

// Stores one fetched value into a define's buffers at array index `row`. Sets *truncated when
// a text did not fit.
MaybeError WriteDefine(BufferHandle* d, size_t row, const Value& v, bool* truncated);

}  // namespace oracle_standin

#endif  // TOOLS_ORACLE_STANDIN_BUFFER_VALUES_H_
