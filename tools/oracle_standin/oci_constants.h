// The numeric constants of the Oracle client interface that the stand-in accepts and answers
// with: handle and descriptor types, attribute ids, modes, return codes and data types. They are
// the client library's published values; plain constants, safe from any thread.
#ifndef TOOLS_ORACLE_STANDIN_OCI_CONSTANTS_H_
#define TOOLS_ORACLE_STANDIN_OCI_CONSTANTS_H_

#include <cstdint>

namespace oracle_standin {

// Return codes.
inline constexpr int32_t kSuccess = 0;
// Not every nonzero code is a failure: this one and kNoData are positive, the failures below are
// negative. A test for rc != kSuccess therefore also stops on success with a warning.
inline constexpr int32_t kSuccessWithInfo = 1;
inline constexpr int32_t kNoData = 100;
inline constexpr int32_t kError = -1;
// Returned when a call has no usable handle of the expected type. AllocateDescriptors shows the
// difference: a missing environment gives this code with no error stored, an unsupported type
// gives kError with the error kept on the environment.
inline constexpr int32_t kInvalidHandle = -2;

// Handle types.
inline constexpr uint32_t kHtypeEnv = 1;
inline constexpr uint32_t kHtypeError = 2;
inline constexpr uint32_t kHtypeSvcCtx = 3;
inline constexpr uint32_t kHtypeStmt = 4;
inline constexpr uint32_t kHtypeBind = 5;
inline constexpr uint32_t kHtypeDefine = 6;
inline constexpr uint32_t kHtypeDescribe = 7;
inline constexpr uint32_t kHtypeServer = 8;
inline constexpr uint32_t kHtypeSession = 9;
inline constexpr uint32_t kHtypeTrans = 10;
// Descriptor types continue the numbering of the handle types without overlapping it, so one type
// field can hold either kind.
inline constexpr uint32_t kDtypeLob = 50;
inline constexpr uint32_t kDtypeParam = 53;
inline constexpr uint32_t kDtypeRowid = 54;
inline constexpr uint32_t kDtypeTimestamp = 68;

// Attributes.
inline constexpr uint32_t kAttrDataSize = 1;
inline constexpr uint32_t kAttrDataType = 2;
inline constexpr uint32_t kAttrNonblockingMode = 3;
inline constexpr uint32_t kAttrName = 4;
inline constexpr uint32_t kAttrEnv = 5;
// Attribute ids are unique only within a handle type. 5 is the environment on one handle and the
// precision on a column parameter; 6 and 7 are shared in the same way. Choose by handle type
// first: one switch with both names as labels does not compile.
inline constexpr uint32_t kAttrPrecision = 5;
inline constexpr uint32_t kAttrServer = 6;
inline constexpr uint32_t kAttrScale = 6;
inline constexpr uint32_t kAttrSession = 7;
inline constexpr uint32_t kAttrIsNull = 7;
inline constexpr uint32_t kAttrTrans = 8;
inline constexpr uint32_t kAttrRowCount = 9;
inline constexpr uint32_t kAttrSqlFnCode = 10;
inline constexpr uint32_t kAttrPrefetchRows = 11;
inline constexpr uint32_t kAttrPrefetchMemory = 13;
inline constexpr uint32_t kAttrParamCount = 18;
inline constexpr uint32_t kAttrRowid = 19;
inline constexpr uint32_t kAttrUsername = 22;
inline constexpr uint32_t kAttrPassword = 23;
inline constexpr uint32_t kAttrStmtType = 24;
inline constexpr uint32_t kAttrCharsetId = 31;
inline constexpr uint32_t kAttrCharsetForm = 32;
inline constexpr uint32_t kAttrMaxDataSize = 33;
inline constexpr uint32_t kAttrParseErrorOffset = 129;
inline constexpr uint32_t kAttrServerStatus = 143;
inline constexpr uint32_t kAttrStmtCacheSize = 176;
inline constexpr uint32_t kAttrRowsFetched = 197;
inline constexpr uint32_t kAttrStmtIsReturning = 218;
inline constexpr uint32_t kAttrNcharsetId = 262;
inline constexpr uint32_t kAttrClientIdentifier = 278;
inline constexpr uint32_t kAttrModule = 366;
inline constexpr uint32_t kAttrAction = 367;
inline constexpr uint32_t kAttrClientInfo = 368;
inline constexpr uint32_t kAttrCharSize = 286;
inline constexpr uint32_t kAttrDriverName = 424;
inline constexpr uint32_t kAttrSendTimeout = 435;
inline constexpr uint32_t kAttrReceiveTimeout = 436;
// The 64-bit form of the row count; kAttrRowCount is the 32-bit one, so the two need result
// buffers of different sizes.
inline constexpr uint32_t kAttrUb8RowCount = 457;
inline constexpr uint32_t kAttrErrorIsRecoverable = 472;
inline constexpr uint32_t kAttrTransactionInProgress = 484;
inline constexpr uint32_t kAttrBreakOnNetTimeout = 495;
inline constexpr uint32_t kAttrSqlId = 504;
inline constexpr uint32_t kAttrJsonColumn = 534;
inline constexpr uint32_t kAttrCallTimeout = 531;

// Environment modes.
inline constexpr uint32_t kModeThreaded = 0x1;
// Environment modes are bits and may be combined: threaded with object is 0x3.
inline constexpr uint32_t kModeObject = 0x2;
inline constexpr uint32_t kModeEvents = 0x4;

// Session modes and credential types.
inline constexpr uint32_t kSessSysdba = 0x2;
// Session modes are bits too, so test them with a mask: SYSDBA with statement caching arrives as
// 0x42.
inline constexpr uint32_t kSessSysoper = 0x4;
inline constexpr uint32_t kSessPrelimAuth = 0x8;
inline constexpr uint32_t kSessStmtCache = 0x40;
inline constexpr uint32_t kSessSysasm = 0x8000;
inline constexpr uint32_t kSessSysbkp = 0x20000;
inline constexpr uint32_t kSessSysdgd = 0x40000;
inline constexpr uint32_t kSessSyskmt = 0x80000;
inline constexpr uint32_t kSessSysrac = 0x100000;
inline constexpr uint32_t kSessMigrate = 0x1;
// Credential types are plain values, not bits, and travel in their own argument. They equal
// kSessMigrate and kSessSysdba, so swapping the two arguments still compiles.
inline constexpr uint32_t kCredRdbms = 1;
inline constexpr uint32_t kCredExt = 2;

// Transactions.
inline constexpr uint32_t kTransNew = 0x1;
inline constexpr uint32_t kTransJoin = 0x2;
inline constexpr uint32_t kTransResume = 0x4;
inline constexpr uint32_t kTransReadonly = 0x100;
inline constexpr uint32_t kTransReadwrite = 0x200;
inline constexpr uint32_t kTransSerializable = 0x400;
// Sits far above the other transaction flags, so it combines with them without a clash: with
// kTransNew it gives 0x01000001.
inline constexpr uint32_t kTransTwoPhase = 0x01000000;
// Mask of the four write options of a commit, 0xF. flags & ~kCommitWriteFlags is zero for these
// bits alone and nonzero for kTransTwoPhase. The low bits coincide with kTransNew, kTransJoin and
// kTransResume, so their meaning depends on the call.
inline constexpr uint32_t kCommitWriteFlags = 0x1 | 0x2 | 0x4 | 0x8;

// OCIServerRelease2: the packed release number only, no text (and no buffer).
inline constexpr uint32_t kServerReleaseNumberOnly = 0x1;

// Statements.
inline constexpr uint32_t kNtvSyntax = 1;
// Syntax values are compared for equality: kV8Syntax is 3, which as bits would look like the other
// two together.
inline constexpr uint32_t kV7Syntax = 2;
inline constexpr uint32_t kV8Syntax = 3;
inline constexpr uint32_t kPrep2CacheSearchOnly = 0x10;
inline constexpr uint32_t kPrep2GetSqlId = 0x2000;
// A bind mode bit Oracle's own client layer passes on every bind. Its meaning is not published;
// binds behave the same with it.
inline constexpr uint32_t kBindClientLayerFlag = 0x400;
inline constexpr uint32_t kDefineDynamicFetch = 0x2;
// Pieces of a dynamic define's value.
inline constexpr uint8_t kOnePiece = 0;
// Pieces are an ordered state, not bits. A value in four pieces goes 1, 2, 2, 3, one in two pieces
// goes 1, 3, and a value delivered whole uses kOnePiece.
inline constexpr uint8_t kFirstPiece = 1;
inline constexpr uint8_t kNextPiece = 2;
inline constexpr uint8_t kLastPiece = 3;
// What a dynamic define's callback returns to let the fetch go on. It is negative but no error, so
// a test for rc < 0 would misread it.
inline constexpr int32_t kContinue = -24200;
// Has the same value as kPrep2CacheSearchOnly and kExecDescribeOnly; it applies only to releasing
// a statement.
inline constexpr uint32_t kStrlsCacheDelete = 0x10;
inline constexpr uint32_t kExecBatchMode = 0x1;
inline constexpr uint32_t kExecExactFetch = 0x2;
inline constexpr uint32_t kExecDescribeOnly = 0x10;
// Execute modes combine as bits: committing on success while collecting batch errors is 0xA0.
inline constexpr uint32_t kExecCommitOnSuccess = 0x20;
inline constexpr uint32_t kExecBatchErrors = 0x80;
inline constexpr uint32_t kExecParseOnly = 0x100;
inline constexpr uint16_t kFetchNext = 0x2;

// Statement types (OCI_ATTR_STMT_TYPE).
inline constexpr uint16_t kStmtUnknown = 0;
inline constexpr uint16_t kStmtSelect = 1;
inline constexpr uint16_t kStmtUpdate = 2;
inline constexpr uint16_t kStmtDelete = 3;
inline constexpr uint16_t kStmtInsert = 4;
inline constexpr uint16_t kStmtCreate = 5;
inline constexpr uint16_t kStmtDrop = 6;
inline constexpr uint16_t kStmtAlter = 7;
inline constexpr uint16_t kStmtBegin = 8;
inline constexpr uint16_t kStmtDeclare = 9;
inline constexpr uint16_t kStmtCall = 10;
// The numbering jumps from 10 to 16, so a table indexed by statement type needs to allow for the
// gap.
inline constexpr uint16_t kStmtMerge = 16;

// Server status.
inline constexpr uint32_t kServerNotConnected = 0;
inline constexpr uint32_t kServerNormal = 1;

// External data types.
inline constexpr uint16_t kSqltChr = 1;
inline constexpr uint16_t kSqltNum = 2;
inline constexpr uint16_t kSqltInt = 3;
inline constexpr uint16_t kSqltFlt = 4;
// Text ended by a zero byte, where kSqltChr takes its length from the caller and kSqltVcs carries
// it in two leading bytes.
inline constexpr uint16_t kSqltStr = 5;
// The number format of kSqltNum with a length byte in front.
inline constexpr uint16_t kSqltVnu = 6;
inline constexpr uint16_t kSqltLng = 8;
inline constexpr uint16_t kSqltVcs = 9;
inline constexpr uint16_t kSqltDat = 12;
inline constexpr uint16_t kSqltBin = 23;
inline constexpr uint16_t kSqltUin = 68;
inline constexpr uint16_t kSqltAfc = 96;
inline constexpr uint16_t kSqltAvc = 97;
// A double in the host's own format, while kSqltIbdouble is the canonical byte form; the same
// eight bytes must not be read as the other.
inline constexpr uint16_t kSqltBdouble = 22;
inline constexpr uint16_t kSqltIbdouble = 101;
inline constexpr uint16_t kSqltClob = 112;
inline constexpr uint16_t kSqltOdt = 156;
// Values of this type are passed through descriptors of kDtypeTimestamp, not as inline bytes.
inline constexpr uint16_t kSqltTimestamp = 187;

// Character sets and NLS items.
inline constexpr uint16_t kCharsetUs7Ascii = 1;
inline constexpr uint16_t kCharsetAl32Utf8 = 873;
inline constexpr uint16_t kCharsetAl16Utf16 = 2000;
// UTF-16 in the host's byte order, whereas kCharsetAl16Utf16 is big-endian, so on a little-endian
// machine the bytes differ.
inline constexpr uint16_t kCharsetUtf16 = 1000;
inline constexpr uint8_t kCharsetFormImplicit = 1;  // SQLCS_IMPLICIT
inline constexpr uint16_t kNlsCharsetId = 93;
inline constexpr uint16_t kNlsNcharsetId = 94;
// Asks for the largest number of bytes a character can take, for example 1 for US7ASCII and 4 for
// AL32UTF8. These NLS values name the question asked, not a character set.
inline constexpr uint16_t kNlsCharsetMaxBytes = 91;
inline constexpr uint16_t kNlsCharsetFixedWidth = 92;

}  // namespace oracle_standin

#endif  // TOOLS_ORACLE_STANDIN_OCI_CONSTANTS_H_
