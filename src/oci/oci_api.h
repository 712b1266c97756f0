// Our own declarations of the Oracle Call Interface entry points and constants that the
// driver uses, for loading the client library at run time (no vendor header is needed to
// build). `Api` is the table of resolved entry points; it is filled once and then only read,
// so it may be shared by every thread.
#ifndef OCI_OCI_API_H_
#define OCI_OCI_API_H_

#include <cstddef>
#include <cstdint>

namespace oci {

// Return codes.
inline constexpr int32_t kOCI_SUCCESS = 0;
// The call did its work and left a diagnostic to read, so a plain comparison with kOCI_SUCCESS
// would take it for a failure.
inline constexpr int32_t kOCI_SUCCESS_WITH_INFO = 1;
// The normal end of a fetch, not an error; error_get also returns it when no further record
// exists.
inline constexpr int32_t kOCI_NO_DATA = 100;
inline constexpr int32_t kOCI_ERROR = -1;
// The handle passed was itself unusable, so there may be no diagnostic to read from it.
inline constexpr int32_t kOCI_INVALID_HANDLE = -2;

// Handle and descriptor types.
inline constexpr uint32_t kOCI_HTYPE_ENV = 1;
// Receives the diagnostics of the calls it is passed to as errhp. A later call can replace them,
// so read them before the next one.
inline constexpr uint32_t kOCI_HTYPE_ERROR = 2;
// Joins a server and a session, set through kOCI_ATTR_SERVER and kOCI_ATTR_SESSION; statements and
// transactions run against it.
inline constexpr uint32_t kOCI_HTYPE_SVCCTX = 3;
inline constexpr uint32_t kOCI_HTYPE_STMT = 4;
inline constexpr uint32_t kOCI_HTYPE_SERVER = 8;
inline constexpr uint32_t kOCI_HTYPE_SESSION = 9;
// A descriptor, not a handle: it comes from param_get and goes back through descriptor_free.
inline constexpr uint32_t kOCI_DTYPE_PARAM = 53;

// Attributes.
inline constexpr uint32_t kOCI_ATTR_DATA_SIZE = 1;
inline constexpr uint32_t kOCI_ATTR_DATA_TYPE = 2;
inline constexpr uint32_t kOCI_ATTR_NAME = 4;
inline constexpr uint32_t kOCI_ATTR_PRECISION = 5;
inline constexpr uint32_t kOCI_ATTR_SCALE = 6;
// Same number as kOCI_ATTR_SCALE. The library tells them apart by the type of the handle or
// descriptor, so the type argument must match the object passed.
inline constexpr uint32_t kOCI_ATTR_SERVER = 6;
inline constexpr uint32_t kOCI_ATTR_SESSION = 7;
inline constexpr uint32_t kOCI_ATTR_ROW_COUNT = 9;
inline constexpr uint32_t kOCI_ATTR_PREFETCH_ROWS = 11;
// In bytes, and works along with the row limit above.
inline constexpr uint32_t kOCI_ATTR_PREFETCH_MEMORY = 13;
inline constexpr uint32_t kOCI_ATTR_PARAM_COUNT = 18;
inline constexpr uint32_t kOCI_ATTR_USERNAME = 22;
// Like the user name, set on the session handle before session_begin, which reads it from there.
inline constexpr uint32_t kOCI_ATTR_PASSWORD = 23;
inline constexpr uint32_t kOCI_ATTR_STMT_TYPE = 24;
inline constexpr uint32_t kOCI_ATTR_CHARSET_ID = 31;
// Asked of the server handle and compared with kOCI_SERVER_NORMAL. It tells what the client knows
// of the link, whereas ping makes a round trip.
inline constexpr uint32_t kOCI_ATTR_SERVER_STATUS = 143;
inline constexpr uint32_t kOCI_ATTR_STMTCACHESIZE = 176;
inline constexpr uint32_t kOCI_ATTR_CALL_TIMEOUT = 531;  // ms per round trip; release 18 on

// Modes and flags.
inline constexpr uint32_t kOCI_DEFAULT = 0;
// Mode for creating the environment, needed when several threads use handles made from it.
inline constexpr uint32_t kOCI_THREADED = 0x1;
// Flags have meaning only for the call they belong to: this 0x2 is a session mode, while
// kOCI_FETCH_NEXT, also 0x2, is a fetch orientation.
inline constexpr uint32_t kOCI_SYSDBA = 0x2;
inline constexpr uint32_t kOCI_SYSOPER = 0x4;
// Session mode that turns on the statement cache, whose size is kOCI_ATTR_STMTCACHESIZE.
inline constexpr uint32_t kOCI_STMT_CACHE = 0x40;
inline constexpr uint32_t kOCI_SYSASM = 0x8000;
inline constexpr uint32_t kOCI_CRED_RDBMS = 1;
// Login by external credentials, which a DSN with an empty user name stands for; kOCI_CRED_RDBMS
// uses the name and password attributes.
inline constexpr uint32_t kOCI_CRED_EXT = 2;
inline constexpr uint32_t kOCI_NTV_SYNTAX = 1;
// Mode for stmt_release that drops the statement from the cache rather than keeping it for reuse.
inline constexpr uint32_t kOCI_STRLS_CACHE_DELETE = 0x10;
inline constexpr uint16_t kOCI_FETCH_NEXT = 0x2;
// Mode for stmt_execute that commits along with the statement. Inside an open transaction it would
// also commit the earlier work.
inline constexpr uint32_t kOCI_COMMIT_ON_SUCCESS = 0x20;
inline constexpr uint32_t kOCI_TRANS_NEW = 0x1;
inline constexpr uint32_t kOCI_TRANS_READONLY = 0x100;
// What isolation=DEFAULT selects in a connection string. It differs from leaving the parameter
// out, which keeps transaction_mode at 0.
inline constexpr uint32_t kOCI_TRANS_READWRITE = 0x200;
inline constexpr uint32_t kOCI_TRANS_SERIALIZABLE = 0x400;
// Value of kOCI_ATTR_STMT_TYPE for a query. stmt_execute can run a query with iters 0 and leave
// the rows to fetches; other statements need at least 1.
inline constexpr uint16_t kOCI_STMT_SELECT = 1;
inline constexpr uint32_t kOCI_SERVER_NORMAL = 1;

// External data types.
inline constexpr uint16_t kSQLT_CHR = 1;
inline constexpr uint16_t kSQLT_NUM = 2;
// A native signed integer whose width is the value_sz given with it, so the size must match the
// variable.
inline constexpr uint16_t kSQLT_INT = 3;
inline constexpr uint16_t kSQLT_FLT = 4;
// Seven bytes: century and year each plus 100, month, day, then hour, minute and second each plus
// 1. The year 2024 is stored as 120, 124 and the time 21:30:00 as 22, 31, 1.
inline constexpr uint16_t kSQLT_DAT = 12;
inline constexpr uint16_t kSQLT_BIN = 23;
inline constexpr uint16_t kSQLT_IBFLOAT = 100;
inline constexpr uint16_t kSQLT_IBDOUBLE = 101;

// Character sets, and the NLS item naming the national one.
inline constexpr uint16_t kAL32UTF8 = 873;
// Not the same as kAL32UTF8: a character beyond U+FFFF takes six bytes here, as two surrogates of
// three, against four there.
inline constexpr uint16_t kUTF8 = 871;
inline constexpr uint16_t kOCI_NLS_NCHARSET_ID = 94;

// Size for the buffer handed to error_get, in bytes.
inline constexpr uint32_t kOCI_ERROR_MAXMSG_SIZE2 = 3072;

// Entry-point types, in the C calling convention of the platform.
extern "C" {
using OCIEnvNlsCreateFn = int32_t (*)(void** envhpp, uint32_t mode, void* ctxp,
                                      void* (*malocfp)(void*, size_t),
                                      void* (*ralocfp)(void*, void*, size_t),
                                      void (*mfreefp)(void*, void*), size_t xtramem_sz,
                                      void** usrmempp, uint16_t charset, uint16_t ncharset);
using OCIHandleAllocFn = int32_t (*)(const void* parenth, void** hndlpp, uint32_t type,
                                     size_t xtramem_sz, void** usrmempp);
using OCIHandleFreeFn = int32_t (*)(void* hndlp, uint32_t type);
using OCIErrorGetFn = int32_t (*)(void* hndlp, uint32_t recordno, unsigned char* sqlstate,
                                  int32_t* errcodep, unsigned char* bufp, uint32_t bufsiz,
                                  uint32_t type);
using OCIAttrSetFn = int32_t (*)(void* trgthndlp, uint32_t trghndltyp, void* attributep,
                                 uint32_t size, uint32_t attrtype, void* errhp);
using OCIAttrGetFn = int32_t (*)(const void* trgthndlp, uint32_t trghndltyp, void* attributep,
                                 uint32_t* sizep, uint32_t attrtype, void* errhp);
using OCIServerAttachFn = int32_t (*)(void* srvhp, void* errhp, const unsigned char* dblink,
                                      int32_t dblink_len, uint32_t mode);
using OCIServerDetachFn = int32_t (*)(void* srvhp, void* errhp, uint32_t mode);
using OCISessionBeginFn = int32_t (*)(void* svchp, void* errhp, void* usrhp, uint32_t credt,
                                      uint32_t mode);
using OCISessionEndFn = int32_t (*)(void* svchp, void* errhp, void* usrhp, uint32_t mode);
using OCITransStartFn = int32_t (*)(void* svchp, void* errhp, uint32_t timeout, uint32_t flags);
using OCITransCommitFn = int32_t (*)(void* svchp, void* errhp, uint32_t flags);
using OCITransRollbackFn = int32_t (*)(void* svchp, void* errhp, uint32_t flags);
using OCIStmtPrepare2Fn = int32_t (*)(void* svchp, void** stmtp, void* errhp,
                                      const unsigned char* stmt, uint32_t stmt_len,
                                      const unsigned char* key, uint32_t key_len, uint32_t language,
                                      uint32_t mode);
using OCIStmtReleaseFn = int32_t (*)(void* stmtp, void* errhp, const unsigned char* key,
                                     uint32_t key_len, uint32_t mode);
using OCIBindByPosFn = int32_t (*)(void* stmtp, void** bindp, void* errhp, uint32_t position,
                                   void* valuep, int32_t value_sz, uint16_t dty, void* indp,
                                   uint16_t* alenp, uint16_t* rcodep, uint32_t maxarr_len,
                                   uint32_t* curelep, uint32_t mode);
using OCIDefineByPosFn = int32_t (*)(void* stmtp, void** defnp, void* errhp, uint32_t position,
                                     void* valuep, int32_t value_sz, uint16_t dty, void* indp,
                                     uint16_t* rlenp, uint16_t* rcodep, uint32_t mode);
using OCIStmtExecuteFn = int32_t (*)(void* svchp, void* stmtp, void* errhp, uint32_t iters,
                                     uint32_t rowoff, const void* snap_in, void* snap_out,
                                     uint32_t mode);
using OCIStmtFetch2Fn = int32_t (*)(void* stmtp, void* errhp, uint32_t nrows, uint16_t orientation,
                                    int32_t scroll_offset, uint32_t mode);
using OCIPingFn = int32_t (*)(void* svchp, void* errhp, uint32_t mode);
using OCIBreakFn = int32_t (*)(void* hndlp, void* errhp);
using OCIResetFn = int32_t (*)(void* hndlp, void* errhp);
using OCIClientVersionFn = void (*)(int32_t* feature_release, int32_t* release_update,
                                    int32_t* release_update_revision, int32_t* increment,
                                    int32_t* ext);
using OCIParamGetFn = int32_t (*)(const void* hndlp, uint32_t htype, void* errhp, void** parmdpp,
                                  uint32_t pos);
using OCIDescriptorFreeFn = int32_t (*)(void* descp, uint32_t type);
using OCINlsEnvironmentVariableGetFn = int32_t (*)(void* valp, size_t size, uint16_t item,
                                                   uint16_t charset, size_t* rsize);
}

// The resolved entry points of one loaded client library.
struct Api {
  // Makes the environment, the root from which the other handles are allocated. Freeing it frees
  // them too, so it goes last.
  OCIEnvNlsCreateFn env_nls_create = nullptr;
  OCIHandleAllocFn handle_alloc = nullptr;
  // Needs the same type number that the handle was allocated with.
  OCIHandleFreeFn handle_free = nullptr;
  // Records count from 1. If making the environment fails there is no error handle yet, so the
  // environment handle is asked instead, with its own type.
  OCIErrorGetFn error_get = nullptr;
  OCIAttrSetFn attr_set = nullptr;
  // Writes through an untyped pointer in the width of the attribute, so the variable must have
  // exactly that width. Text comes back as a pointer into library memory with its length in sizep.
  OCIAttrGetFn attr_get = nullptr;
  // Comes before session_begin, and session_end comes before server_detach, as the session runs
  // over the attached server.
  OCIServerAttachFn server_attach = nullptr;
  OCIServerDetachFn server_detach = nullptr;
  OCISessionBeginFn session_begin = nullptr;
  OCISessionEndFn session_end = nullptr;
  OCITransStartFn trans_start = nullptr;
  OCITransCommitFn trans_commit = nullptr;
  OCITransRollbackFn trans_rollback = nullptr;
  // Supplies the statement handle itself, possibly from the cache, so it is returned with
  // stmt_release and not handle_free.
  OCIStmtPrepare2Fn stmt_prepare2 = nullptr;
  OCIStmtReleaseFn stmt_release = nullptr;
  // Positions count from 1. The library keeps the addresses rather than the values, so value,
  // indicator and length must stay in place until the statement has executed.
  OCIBindByPosFn bind_by_pos = nullptr;
  // The buffers are filled by later fetches and must outlive them. An indicator of -1 marks a
  // NULL, and the buffer then holds no value.
  OCIDefineByPosFn define_by_pos = nullptr;
  OCIStmtExecuteFn stmt_execute = nullptr;
  OCIStmtFetch2Fn stmt_fetch2 = nullptr;
  OCIPingFn ping = nullptr;
  // Meant to be called from another thread while a call is blocked on the same connection; the
  // blocked call then returns with an error.
  OCIBreakFn break_call = nullptr;
  // Follows break_call, to bring the connection back in step with the server before further use.
  OCIResetFn reset = nullptr;
  // Returns nothing and takes no handle, so it can be called before an environment exists.
  OCIClientVersionFn client_version = nullptr;
  OCIParamGetFn param_get = nullptr;
  OCIDescriptorFreeFn descriptor_free = nullptr;
  // Also works without an environment, so character set ids can be read first and then passed to
  // env_nls_create.
  OCINlsEnvironmentVariableGetFn nls_environment_variable_get = nullptr;
};

}  // namespace oci

#endif  // OCI_OCI_API_H_
