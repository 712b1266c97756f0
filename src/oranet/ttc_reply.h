// The messages a server answers calls with: the login's key/value parameters, the status that
// ends a call without data, a warning, the error information that ends every execute and fetch
// (error number 0 on success, with the cursor id and row count), the describe of a query's columns,
// row headers and rows, and the end-of-request marker of servers that announce it. Encode
// writes a whole message, its type byte first; Decode reads what follows the type byte.
// Layouts follow the dialect's field version. Plain values; pure functions.
#ifndef ORANET_TTC_REPLY_H_
#define ORANET_TTC_REPLY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "oranet/ttc_call.h"

namespace oranet::ttc {

// The key/value parameters a login phase returns (kMsgParameter).
struct AuthParameters {
  std::vector<KeyValue> pairs;

  const KeyValue* Find(const std::string& key) const;
};

void Encode(const AuthParameters& m, Writer& w);
bool Decode(Reader& r, AuthParameters* m);

struct Status {
  uint32_t call_status = 0;
  uint16_t sequence = 0;
};

void Encode(const Status& m, Writer& w);
bool Decode(Reader& r, Status* m);

// A warning that comes with a successful call, such as ORA-28002 after a login.
struct Warning {
  uint16_t number = 0;
  std::string message;  // "ORA-nnnnn: ..." and a line feed
};

void Encode(const Warning& m, Writer& w);
bool Decode(Reader& r, Warning* m);

struct RowId {
  uint32_t rba = 0;
  uint16_t partition = 0;
  uint32_t block = 0;
  uint16_t slot = 0;
};

struct ErrorInfo {
  uint32_t call_status = 0;
  uint16_t sequence = 0;
  uint32_t current_row = 0;
  uint16_t cursor_id = 0;
  int16_t position = 0;  // byte offset of a parse error in the statement text
  uint8_t sql_type = 0;
  uint8_t fatal = 0;
  uint8_t flags = 0;
  uint8_t warning_flags = 0;
  RowId rowid;
  uint32_t os_error = 0;
  uint8_t statement_error = 0;
  uint8_t call_number = 0;
  uint32_t success_iterations = 0;
  uint32_t number = 0;           // the Oracle error number; 0 when the call succeeded
  uint64_t row_count = 0;        // rows changed, or rows fetched so far
  uint32_t sql_type_ext = 0;     // field version 20.1 and later
  uint32_t server_checksum = 0;  // field version 20.1 and later
  std::string message;           // "ORA-nnnnn: ..." and a line feed, when `number` is set
};

void Encode(const ErrorInfo& m, const Dialect& d, Writer& w);
bool Decode(Reader& r, const Dialect& d, ErrorInfo* m);

struct ColumnInfo {
  uint8_t type = kTypeVarchar;
  uint8_t flags = 0;
  int8_t precision = 0;
  int8_t scale = 0;
  uint32_t max_size = 0;  // bytes
  uint32_t max_elements = 0;
  uint64_t cont_flags = 0;
  std::string oid;
  uint16_t version = 0;
  uint16_t charset = 0;
  uint8_t csform = 0;
  uint32_t size = 0;  // characters, for text columns
  uint32_t oaccolid = 0;
  bool nullable = true;
  std::string name;
  std::string schema;
  std::string type_name;
  uint16_t position = 0;
  uint32_t uds_flags = 0;
  std::string domain_schema;  // field version 23.1 and later
  std::string domain_name;
  uint32_t vector_dimensions = 0;  // field version 23.4 and later
  uint8_t vector_format = 0;
  uint8_t vector_flags = 0;
};

struct DescribeInfo {
  uint32_t max_row_size = 0;
  std::vector<ColumnInfo> columns;
};

void Encode(const DescribeInfo& m, const Dialect& d, Writer& w);
bool Decode(Reader& r, const Dialect& d, DescribeInfo* m);

struct RowHeader {
  uint8_t flags = 0;
  uint16_t requests = 0;
  uint32_t iteration = 0;
  uint32_t iterations = 0;
  uint16_t buffer_length = 0;
  std::string bit_vector;
  std::string rxhrid;
};

void Encode(const RowHeader& m, Writer& w);
bool Decode(Reader& r, RowHeader* m);

// One fetched row: each column's bytes (NUMBER, text, DATE forms), nothing for a NULL.
using RowData = std::vector<std::optional<std::string>>;

void EncodeRow(const RowData& row, Writer& w);
bool DecodeRow(Reader& r, size_t columns, RowData* row);

void EncodeEndOfRequest(Writer& w);

}  // namespace oranet::ttc

#endif  // ORANET_TTC_REPLY_H_
