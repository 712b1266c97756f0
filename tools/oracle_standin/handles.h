// The handles the client interface hands out, and the registry that knows which of them are
// alive. Every entry point looks its handle arguments up here, so a freed, foreign or
// wrong-typed pointer is reported (OCI_INVALID_HANDLE and a misuse note) instead of being
// dereferenced. The registry is sharded by address; lookups from many threads do not contend.
#ifndef TOOLS_ORACLE_STANDIN_HANDLES_H_
#define TOOLS_ORACLE_STANDIN_HANDLES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "tools/oracle_standin/connection.h"
#include "tools/oracle_standin/database.h"
#include "tools/oracle_standin/executor.h"
#include "tools/oracle_standin/ora_error.h"
#include "tools/oracle_standin/sql_parser.h"

namespace oracle_standin {

struct EnvHandle;

// The error records of an environment or error handle, as OCIErrorGet reads them. Thread-safe.
class ErrorRecords {
 public:
  // Makes `e` the only record.
  void Set(const OraError& e) EXCLUDES(mu_);
  void Clear() EXCLUDES(mu_);
  // Record `recordno` (from 1); nothing when there are fewer.
  std::optional<OraError> Get(uint32_t recordno) const EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_;
  std::vector<OraError> records_ GUARDED_BY(mu_);
};

struct Handle {
  uint32_t type = 0;
  EnvHandle* env = nullptr;       // owning environment; null for an environment itself
  bool orphaned = false;          // its environment was freed first
  bool library_owned = false;     // kept by the library itself (a cached statement)
  std::vector<char> user_memory;  // the xtramem_sz bytes a caller asked for
  virtual ~Handle() = default;
};

struct EnvHandle : Handle {
  uint32_t mode = 0;
  uint16_t charset = 0;
  uint16_t ncharset = 0;
  std::shared_ptr<Database> db;
  ErrorRecords errors;  // read with OCIErrorGet(env, ..., OCI_HTYPE_ENV)
};

struct ErrorHandle : Handle {
  ErrorRecords records;
};

class ServerHandle : public Handle {
 public:
  // The connection; null while not attached. The thread that owns the handle changes it, and
  // OCIBreak reads it from any other thread.
  std::shared_ptr<Connection> connection() const EXCLUDES(mu_);
  void set_connection(std::shared_ptr<Connection> c) EXCLUDES(mu_);

  uint32_t send_timeout = 0;
  uint32_t receive_timeout = 0;
  uint8_t break_on_net_timeout = 1;

 private:
  mutable base::Mutex mu_;
  std::shared_ptr<Connection> conn_ GUARDED_BY(mu_);
};

struct SessionHandle : Handle {
  std::string username, password, client_identifier, module, action, client_info, driver_name;
  std::weak_ptr<Connection> conn;  // the connection the session was begun on
  // True while this session is logged in on `current`, its server's current connection.
  bool BegunOn(const Connection* current) const;
};

struct StmtHandle;
struct TransHandle : Handle {};
struct DescribeHandle : Handle {};

struct SvcCtxHandle : Handle {
  ServerHandle* server = nullptr;
  SessionHandle* session = nullptr;
  TransHandle* trans = nullptr;
  uint32_t stmt_cache_size = 0;
  uint32_t call_timeout = 0;
  bool stmt_cache_enabled = false;
  // Released statements kept for reuse, least recently released first; the service context
  // owns them until a prepare of the same text takes one back.
  std::vector<StmtHandle*> cache;
};

struct StmtHandle;

// The callback of a dynamic define: (context, define, row, &buffer, &length pointer, &piece,
// &indicator pointer, &return code pointer) -> OCI_CONTINUE.
using DynamicDefineCallback = int32_t (*)(void*, void*, uint32_t, void**, uint32_t**, uint8_t*,
                                          void**, uint16_t**);

// A bind or define: where a value comes from or goes to.
struct BufferHandle : Handle {
  StmtHandle* stmt = nullptr;
  uint32_t position = 0;  // 1-based; 0 for a bind by name
  std::string name;       // bind by name
  void* value = nullptr;
  int64_t size = 0;
  uint16_t dty = 0;
  int16_t* indicator = nullptr;
  void* length = nullptr;  // ub2* (or ub4* for the "2" calls)
  bool length32 = false;
  uint16_t* rcode = nullptr;
  uint16_t charset_id = 0;
  uint8_t charset_form = 1;
  uint32_t max_data_size = 0;  // OCI_ATTR_MAXDATA_SIZE of a bind
  // A define made with OCI_DYNAMIC_FETCH: each fetched value goes to the buffers this callback
  // hands out (OCIDefineDynamic); `dynamic_context` is its first argument.
  bool dynamic = false;
  DynamicDefineCallback callback = nullptr;
  void* dynamic_context = nullptr;
};

// A ROWID descriptor. The simulated database gives out no row ids, so it stays empty.
struct RowidDescriptor : Handle {};

// A TIMESTAMP descriptor (OCIDateTime), filled by OCIDateTimeConstruct.
struct DateTimeDescriptor : Handle {
  bool set = false;
  int16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t nanoseconds = 0;
  // The descriptors an OCIArrayDescriptorAlloc made together, kept on the first of them.
  std::vector<Handle*> array;
  bool in_array = false;
};

struct ParamHandle : Handle {
  StmtHandle* stmt = nullptr;
  size_t index = 0;  // of the column in the statement's result
  ResultColumn column;
};

struct StmtHandle : Handle {
  bool from_prepare2 = false;
  SvcCtxHandle* svc = nullptr;  // the service context it was prepared on
  bool cache_enabled = false;   // its service context had a statement cache when prepared
  bool prepared = false;
  std::string text;
  std::string upper_text;
  uint16_t stmt_type = 0;
  ParseResult parsed;
  std::vector<BufferHandle*> binds;
  std::vector<BufferHandle*> defines;
  std::vector<ParamHandle*> params;
  bool executed = false;
  bool described = false;
  ExecResult result;
  size_t fetch_pos = 0;
  bool cursor_open = false;
  uint32_t rows_fetched = 0;
  uint64_t row_count = 0;
  uint32_t prefetch_rows = 1;
  uint32_t prefetch_memory = 0;
  uint16_t parse_error_offset = 0;
  bool want_sql_id = false;  // prepared with OCI_PREP2_GET_SQL_ID
  std::string sql_id;        // OCI_ATTR_SQL_ID once executed
};

// Registers a new handle and returns it; the registry owns it.
Handle* RegisterHandle(std::unique_ptr<Handle> h);
// Removes and destroys a handle.
void DestroyHandle(Handle* h);
// Destroys a statement with the binds, defines and descriptors that go with it.
void DestroyStatement(StmtHandle* stmt);
// Destroys the statements a service context keeps in its cache.
void ClearStatementCache(SvcCtxHandle* svc);
// The live handle at `p` if it has type `type` (any type when 0); records a misuse otherwise.
Handle* FindHandle(const void* p, uint32_t type, const char* call);

template <typename T>
T* Find(const void* p, uint32_t type, const char* call) {
  return static_cast<T*>(FindHandle(p, type, call));
}

// Destroys the handles left behind by freed environments (a test helper's clean slate).
void DestroyOrphans();
// Every live handle that belongs to `env` (children only).
std::vector<Handle*> ChildrenOf(const EnvHandle* env);

// Notes a misuse of the interface: counted, kept for standin_last_misuse, written to stderr.
void RecordMisuse(const std::string& what);

// The texts of the statements service contexts keep in their caches, one a line.
std::string CachedStatementTexts();

// Handles a caller allocated and has not freed (implicit binds/defines/params excluded).
int LiveHandleCount();
// "2 error, 1 environment" style summary of those handles.
std::string LiveHandleReport();
int MisuseCount();
// OCIBreak calls received so far (a test helper's count).
void CountBreak();
int BreakCount();
std::string LastMisuse();
void ResetMisuse();

// The name of a handle type, as reports print it.
const char* HandleTypeName(uint32_t type);

}  // namespace oracle_standin

#endif  // TOOLS_ORACLE_STANDIN_HANDLES_H_
