// Oracle error numbers and texts that every path to Oracle reads the same way: the numbers
// that mean the session is gone, after which a connection must be dropped, the error of a
// connection known to be dead, and the bound on the error text handed on. Pure functions;
// thread-safe.
#ifndef OCI_ORA_CODES_H_
#define OCI_ORA_CODES_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace oci {

// What a call on a connection already known to be lost fails with: it never reached the
// server, so the pool may make it again on another connection.
inline constexpr char kNotConnected[] = "ORA-03114: not connected to ORACLE";

// Longest error text handed on, in bytes.
inline constexpr size_t kMaxErrorText = 1024;

// True for the numbers that mean the session or its connection is dead.
bool IsConnectionLost(int32_t code);

// `text` cut to at most kMaxErrorText bytes without splitting a UTF-8 character, trailing
// line breaks removed.
std::string TrimErrorText(std::string text);

}  // namespace oci

#endif  // OCI_ORA_CODES_H_
