/* The C interface libclntsh.so (the stand-in) exports: the Oracle client functions with their
 * published prototypes, written with fixed-width types, and the stand-in's own test helpers
 * (prefix standin_). For the stand-in's tests and tools; the driver loads the library at run
 * time and declares what it uses itself. Thread-safety is the client library's: handles of
 * one connection are used by one thread at a time; OCIBreak may come from any thread. */
#ifndef TOOLS_ORACLE_STANDIN_OCI_STANDIN_H_
#define TOOLS_ORACLE_STANDIN_OCI_STANDIN_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t OCIEnvCreate(void** envhpp, uint32_t mode, void* ctxp, void* (*malocfp)(void*, size_t),
                     void* (*ralocfp)(void*, void*, size_t), void (*mfreefp)(void*, void*),
                     size_t xtramem_sz, void** usrmempp);
int32_t OCIEnvNlsCreate(void** envhpp, uint32_t mode, void* ctxp, void* (*malocfp)(void*, size_t),
                        void* (*ralocfp)(void*, void*, size_t), void (*mfreefp)(void*, void*),
                        size_t xtramem_sz, void** usrmempp, uint16_t charset, uint16_t ncharset);
int32_t OCIHandleAlloc(const void* parenth, void** hndlpp, uint32_t type, size_t xtramem_sz,
                       void** usrmempp);
int32_t OCIHandleFree(void* hndlp, uint32_t type);
int32_t OCIErrorGet(void* hndlp, uint32_t recordno, unsigned char* sqlstate, int32_t* errcodep,
                    unsigned char* bufp, uint32_t bufsiz, uint32_t type);
int32_t OCIAttrSet(void* trgthndlp, uint32_t trghndltyp, void* attributep, uint32_t size,
                   uint32_t attrtype, void* errhp);
int32_t OCIAttrGet(const void* trgthndlp, uint32_t trghndltyp, void* attributep, uint32_t* sizep,
                   uint32_t attrtype, void* errhp);
int32_t OCIServerAttach(void* srvhp, void* errhp, const unsigned char* dblink, int32_t dblink_len,
                        uint32_t mode);
int32_t OCIServerDetach(void* srvhp, void* errhp, uint32_t mode);
int32_t OCISessionBegin(void* svchp, void* errhp, void* usrhp, uint32_t credt, uint32_t mode);
int32_t OCISessionEnd(void* svchp, void* errhp, void* usrhp, uint32_t mode);
int32_t OCITransStart(void* svchp, void* errhp, uint32_t timeout, uint32_t flags);
int32_t OCITransCommit(void* svchp, void* errhp, uint32_t flags);
int32_t OCITransRollback(void* svchp, void* errhp, uint32_t flags);
int32_t OCIStmtPrepare2(void* svchp, void** stmtp, void* errhp, const unsigned char* stmt,
                        uint32_t stmt_len, const unsigned char* key, uint32_t key_len,
                        uint32_t language, uint32_t mode);
int32_t OCIStmtRelease(void* stmtp, void* errhp, const unsigned char* key, uint32_t key_len,
                       uint32_t mode);
int32_t OCIBindByPos(void* stmtp, void** bindp, void* errhp, uint32_t position, void* valuep,
                     int32_t value_sz, uint16_t dty, void* indp, uint16_t* alenp, uint16_t* rcodep,
                     uint32_t maxarr_len, uint32_t* curelep, uint32_t mode);
int32_t OCIBindByPos2(void* stmtp, void** bindp, void* errhp, uint32_t position, void* valuep,
                      int64_t value_sz, uint16_t dty, void* indp, uint32_t* alenp, uint16_t* rcodep,
                      uint32_t maxarr_len, uint32_t* curelep, uint32_t mode);
int32_t OCIBindByName(void* stmtp, void** bindp, void* errhp, const unsigned char* placeholder,
                      int32_t placeh_len, void* valuep, int32_t value_sz, uint16_t dty, void* indp,
                      uint16_t* alenp, uint16_t* rcodep, uint32_t maxarr_len, uint32_t* curelep,
                      uint32_t mode);
int32_t OCIDefineByPos(void* stmtp, void** defnp, void* errhp, uint32_t position, void* valuep,
                       int32_t value_sz, uint16_t dty, void* indp, uint16_t* rlenp,
                       uint16_t* rcodep, uint32_t mode);
int32_t OCIDefineByPos2(void* stmtp, void** defnp, void* errhp, uint32_t position, void* valuep,
                        int64_t value_sz, uint16_t dty, void* indp, uint32_t* rlenp,
                        uint16_t* rcodep, uint32_t mode);
int32_t OCIStmtExecute(void* svchp, void* stmtp, void* errhp, uint32_t iters, uint32_t rowoff,
                       const void* snap_in, void* snap_out, uint32_t mode);
int32_t OCIStmtFetch2(void* stmtp, void* errhp, uint32_t nrows, uint16_t orientation,
                      int32_t scroll_offset, uint32_t mode);
int32_t OCIParamGet(const void* hndlp, uint32_t htype, void* errhp, void** parmdpp, uint32_t pos);
int32_t OCIDescriptorFree(void* descp, uint32_t type);
int32_t OCIPing(void* svchp, void* errhp, uint32_t mode);
int32_t OCIBreak(void* hndlp, void* errhp);
int32_t OCIReset(void* hndlp, void* errhp);
void OCIClientVersion(int32_t* feature_release, int32_t* release_update,
                      int32_t* release_update_revision, int32_t* increment, int32_t* ext);
int32_t OCIServerVersion(void* hndlp, void* errhp, unsigned char* bufp, uint32_t bufsz,
                         uint8_t hndltype);
int32_t OCIServerRelease(void* hndlp, void* errhp, unsigned char* bufp, uint32_t bufsz,
                         uint8_t hndltype, uint32_t* versionp);
int32_t OCIServerRelease2(void* hndlp, void* errhp, unsigned char* bufp, uint32_t bufsz,
                          uint8_t hndltype, uint32_t* versionp, uint32_t mode);
int32_t OCINlsEnvironmentVariableGet(void* valp, size_t size, uint16_t item, uint16_t charset,
                                     size_t* rsize);
uint16_t OCINlsCharSetNameToId(void* envhp, const unsigned char* name);
int32_t OCINlsNumericInfoGet(void* envhp, void* errhp, int32_t* val, uint16_t item);

/* The calls Oracle's own client layer makes besides those above. */
void OCIThreadProcessInit(void);
int32_t OCIThreadKeyInit(void* hndl, void* err, void** key, void (*dest_fn)(void*));
int32_t OCIThreadKeyDestroy(void* hndl, void* err, void** key);
int32_t OCIThreadKeyGet(void* hndl, void* err, void* key, void** value);
int32_t OCIThreadKeySet(void* hndl, void* err, void* key, void* value);
int32_t OCIBindByName2(void* stmtp, void** bindp, void* errhp, const unsigned char* placeholder,
                       int32_t placeh_len, void* valuep, int64_t value_sz, uint16_t dty, void* indp,
                       uint32_t* alenp, uint16_t* rcodep, uint32_t maxarr_len, uint32_t* curelep,
                       uint32_t mode);
int32_t OCIDefineDynamic(void* defnp, void* errhp, void* octxp,
                         int32_t (*ocbfp)(void* octxp, void* defnp, uint32_t iter, void** bufpp,
                                          uint32_t** alenpp, uint8_t* piecep, void** indpp,
                                          uint16_t** rcodepp));
int32_t OCIStmtGetNextResult(void* stmtp, void* errhp, void** result, uint32_t* rtype,
                             uint32_t mode);
int32_t OCIDescriptorAlloc(const void* parenth, void** descpp, uint32_t type, size_t xtramem_sz,
                           void** usrmempp);
int32_t OCIArrayDescriptorAlloc(const void* parenth, void** descpp, uint32_t type,
                                uint32_t array_size, size_t xtramem_sz, void** usrmempp);
int32_t OCIArrayDescriptorFree(void** descp, uint32_t type);
int32_t OCIDateTimeConstruct(void* hndl, void* err, void* datetime, int16_t year, uint8_t month,
                             uint8_t day, uint8_t hour, uint8_t min, uint8_t sec, uint32_t fsec,
                             const unsigned char* timezone, size_t timezone_length);

/* Test helpers of the stand-in (no real client has them). */

/* Handles a caller allocated and has not freed yet (binds, defines and parameter descriptors,
 * which go with their statement, are not counted). */
int standin_live_handles(void);
/* Writes a summary such as "1 environment, 2 error" of those handles; returns its length. */
size_t standin_handle_report(char* buf, size_t size);
/* OCIBreak calls received so far. */
int standin_breaks_received(void);
/* Calls inside a statement's simulated work right now (the "slow_statements" fault). */
int standin_sleeping_calls(void);
/* Writes the texts of the statements kept in statement caches, one a line; returns the
 * length. */
size_t standin_cached_statements(char* buf, size_t size);
/* Misuses seen so far (invalid, freed or wrong-typed handles, freeing in the wrong way). */
int standin_misuse_count(void);
/* Writes the last misuse note; returns its length. */
size_t standin_last_misuse(char* buf, size_t size);
/* Replaces the in-memory database with the state document `state_json` (NULL: an empty one,
 * administrator from the environment), clears the misuse notes and discards the handles a
 * freed environment left behind. 0 on success, -1 when the
 * document is malformed (the reason goes to stderr). */
int standin_reset(const char* state_json);
/* Writes the in-memory database (or, with ORACLE_STANDIN_STATE set, that file's state) as a
 * JSON document; returns its length. */
size_t standin_state_json(char* buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* TOOLS_ORACLE_STANDIN_OCI_STANDIN_H_ */
