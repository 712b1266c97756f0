// Numbers of the two-task protocol (TTC) that runs inside Oracle Net data packets: message
// types, function codes, the field versions that decide which fields a message carries,
// capability indices and bits, data type numbers, execute options, login modes and verifier
// types. Constants only.
#ifndef ORANET_TTC_CONSTANTS_H_
#define ORANET_TTC_CONSTANTS_H_

#include <cstdint>

namespace oranet::ttc {

// The first byte of every message.
enum MessageType : uint8_t {
  kMsgProtocol = 1,
  kMsgDataTypes = 2,
  kMsgFunction = 3,
  kMsgError = 4,
  kMsgRowHeader = 6,
  kMsgRowData = 7,
  kMsgParameter = 8,
  kMsgStatus = 9,
  kMsgIoVector = 11,
  kMsgWarning = 15,
  kMsgDescribeInfo = 16,
  kMsgPiggyback = 17,
  kMsgFlushOutBinds = 19,
  kMsgBitVector = 21,
  kMsgServerSidePiggyback = 23,
  kMsgOneWayFunction = 26,
  kMsgImplicitResultSet = 27,
  kMsgRenegotiate = 28,
  kMsgEndOfRequest = 29,
  kMsgFastAuth = 34,
};

// Function codes of function (and piggyback) messages.
enum FunctionCode : uint8_t {
  kFuncReexecute = 4,
  kFuncFetch = 5,
  kFuncLogoff = 9,
  kFuncCommit = 14,
  kFuncRollback = 15,
  kFuncReexecuteAndFetch = 78,
  kFuncExecute = 94,
  kFuncLobOp = 96,
  kFuncCloseCursors = 105,
  kFuncAuthPhaseTwo = 115,
  kFuncAuthPhaseOne = 118,
  kFuncSetEndToEndAttr = 135,
  kFuncPing = 147,
  kFuncSetSchema = 152,
};

// Field versions: a peer's compile-time capability kCapFieldVersion; both sides use the lower
// of the two, and each message carries the fields its version brings.
enum FieldVersion : uint8_t {
  kFieldVersion11_2 = 6,
  kFieldVersion12_1 = 7,
  kFieldVersion12_2 = 8,
  kFieldVersion12_2Ext1 = 9,
  kFieldVersion18_1 = 10,
  kFieldVersion18_1Ext1 = 11,
  kFieldVersion19_1 = 12,
  kFieldVersion19_1Ext1 = 13,
  kFieldVersion20_1 = 14,
  kFieldVersion20_1Ext1 = 15,
  kFieldVersion21_1 = 16,
  kFieldVersion23_1 = 17,
  kFieldVersion23_1Ext1 = 18,
  kFieldVersion23_1Ext2 = 19,
  kFieldVersion23_1Ext3 = 20,
  kFieldVersion23_1Ext4 = 21,
  kFieldVersion23_1Ext5 = 22,
  kFieldVersion23_1Ext6 = 23,
  kFieldVersion23_4 = 24,
  kFieldVersionMax = 24,
};

// Compile-time capability indices and the bits the protocol code looks at.
constexpr int kCapSqlVersion = 0;
constexpr int kCapLogonTypes = 4;
constexpr int kCapFieldVersion = 7;
constexpr int kCapTtc1 = 15;
constexpr int kCapTtc4 = 40;
constexpr int kCompileCapsSize = 53;
constexpr uint8_t kCapTtc4EndOfRequest = 0x20;
constexpr uint8_t kCapLogonO5 = 0x08;
constexpr uint8_t kCapLogonO7 = 0x20;

// Runtime capability indices and bits.
constexpr int kRuntimeCapCompat = 0;
constexpr int kRuntimeCapTtc = 6;
constexpr int kRuntimeCapsSize = 7;
constexpr uint8_t kRuntimeCapTtc32k = 0x04;

// Data type numbers as describes, binds and the type negotiation carry them.
enum DataType : uint16_t {
  kTypeVarchar = 1,
  kTypeNumber = 2,
  kTypeBinaryInteger = 3,
  kTypeLong = 8,
  kTypeRowid = 11,
  kTypeDate = 12,
  kTypeRaw = 23,
  kTypeLongRaw = 24,
  kTypeChar = 96,
  kTypeBinaryFloat = 100,
  kTypeBinaryDouble = 101,
  kTypeCursor = 102,
  kTypeClob = 112,
  kTypeBlob = 113,
  kTypeJson = 119,
  kTypeVector = 127,
  kTypeTimestamp = 180,
  kTypeTimestampTz = 181,
  kTypeUrowid = 208,
  kTypeTimestampLtz = 231,
  kTypeBoolean = 252,
};

// Character set form of a text value.
constexpr uint8_t kCsformImplicit = 1;
constexpr uint8_t kCsformNchar = 2;

// Character sets.
constexpr uint16_t kCharsetUtf8 = 873;    // AL32UTF8
constexpr uint16_t kCharsetUtf16 = 2000;  // AL16UTF16
constexpr uint8_t kEncodingMultiByte = 0x01;
constexpr uint8_t kEncodingConvLength = 0x02;

// Execute options (the first UB4 of an execute message) and al8i4[9] flags.
constexpr uint32_t kExecParse = 0x01;
constexpr uint32_t kExecBind = 0x08;
constexpr uint32_t kExecDefine = 0x10;
constexpr uint32_t kExecExecute = 0x20;
constexpr uint32_t kExecFetch = 0x40;
constexpr uint32_t kExecCommit = 0x100;
constexpr uint32_t kExecPlsqlBind = 0x400;
constexpr uint32_t kExecNotPlsql = 0x8000;
constexpr uint32_t kExecDescribe = 0x20000;
constexpr uint32_t kExecNoCompressedFetch = 0x40000;
constexpr uint32_t kExecBatchErrors = 0x80000;
constexpr uint32_t kExecDmlRowCounts = 0x4000;         // al8i4[9]
constexpr uint32_t kExecImplicitResultSet = 0x8000;    // al8i4[9]
constexpr uint32_t kExecNoImplicitRelease = 0x200000;  // al8i4[9]
// Re-execute flags (the second flag word).
constexpr uint32_t kReexecCommit = 0x01;
// The length of the al8i4 array every execute message carries.
constexpr uint32_t kAl8i4Length = 13;
// The longest LONG value a client asks for.
constexpr uint32_t kMaxLongLength = 0x7fffffff;

// Bind metadata flags.
constexpr uint8_t kBindUseIndicators = 0x01;
constexpr uint8_t kBindArray = 0x40;

// Login modes of the authentication messages.
constexpr uint32_t kAuthModeLogon = 0x00000001;
constexpr uint32_t kAuthModeChangePassword = 0x00000002;
constexpr uint32_t kAuthModeSysdba = 0x00000020;
constexpr uint32_t kAuthModeSysoper = 0x00000040;
constexpr uint32_t kAuthModePrelim = 0x00000080;
constexpr uint32_t kAuthModeWithPassword = 0x00000100;
constexpr uint32_t kAuthModeSysasm = 0x00400000;
constexpr uint32_t kAuthModeSysbkp = 0x01000000;
constexpr uint32_t kAuthModeSysdgd = 0x02000000;
constexpr uint32_t kAuthModeSyskmt = 0x04000000;
constexpr uint32_t kAuthModeSysrac = 0x08000000;
constexpr uint32_t kAuthModeIamToken = 0x20000000;

// Password verifier types (the flags of the AUTH_VFR_DATA pair).
constexpr uint32_t kVerifier11g1 = 0xb152;
constexpr uint32_t kVerifier11g2 = 0x1b25;
constexpr uint32_t kVerifier12c = 0x4815;

// End-of-call status flags.
constexpr uint32_t kCallStatusTxnInProgress = 0x00000002;

// Errors the protocol itself gives meaning to.
constexpr uint32_t kErrNoDataFound = 1403;

}  // namespace oranet::ttc

#endif  // ORANET_TTC_CONSTANTS_H_
