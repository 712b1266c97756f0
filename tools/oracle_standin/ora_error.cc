/*
 * Turns an error number into the text an Oracle client would show for it. Ora looks the number up
 * in one table of message formats and fills in its arguments, while OraText takes the wording from
 * its caller. Both return the message without its prefix, which Text puts in front on demand from
 * the stored code. IsConnectionLost works on the bare number and consults neither message nor
 * table. The table is built on first use and only read after that.
 */
#include "tools/oracle_standin/ora_error.h"

#include <cstdio>
#include <map>

namespace oracle_standin {
namespace {

// Message texts of the errors the simulation produces, in their long-standing wording.
const std::map<int, std::string_view>& Messages() {
  // Built once, on the first call, and never deleted, so it can still be read while other static
  // objects are destroyed at exit. C++ makes this initialisation thread-safe, so no lock is
  // needed. The values are views and must point at string literals; a text built at run time would
  // dangle. Entries need not be sorted, but a number may have just one, and %s is the only
  // placeholder Ora replaces.
  static const auto* messages = new std::map<int, std::string_view>{
      {1, "unique constraint (%s) violated"},
      {26, "missing or invalid session ID"},
      {27, "cannot kill current session"},
      {28, "your session has been killed"},
      {30, "User session ID does not exist."},
      {31, "session marked for kill"},
      {600, "internal error code, arguments: [%s], [%s]"},
      {900, "invalid SQL statement"},
      {902, "invalid datatype"},
      {903, "invalid table name"},
      {904, "%s: invalid identifier"},
      {905, "missing keyword"},
      {906, "missing left parenthesis"},
      {907, "missing right parenthesis"},
      {908, "missing NULL keyword"},
      {909, "invalid number of arguments"},
      {910, "specified length too long for its datatype"},
      {911, "invalid character"},
      {913, "too many values"},
      {917, "missing comma"},
      {920, "invalid relational operator"},
      {921, "unexpected end of SQL command"},
      {922, "missing or invalid option"},
      {923, "FROM keyword not found where expected"},
      {924, "missing BY keyword"},
      {925, "missing INTO keyword"},
      {926, "missing VALUES keyword"},
      {932, "inconsistent datatypes: expected %s got %s"},
      {933, "SQL command not properly ended"},
      {934, "group function is not allowed here"},
      {936, "missing expression"},
      {937, "not a single-group group function"},
      {942, "table or view does not exist"},
      {947, "not enough values"},
      {955, "name is already used by an existing object"},
      {957, "duplicate column name"},
      {971, "missing SET keyword"},
      {972, "identifier is too long"},
      {987, "missing or invalid username(s)"},
      {988, "missing or invalid password(s)"},
      {990, "missing or invalid privilege"},
      {1000, "maximum open cursors exceeded"},
      {1001, "invalid cursor"},
      {1002, "fetch out of sequence"},
      {1005, "null password given; logon denied"},
      {1007, "variable not in select list"},
      {1008, "not all variables bound"},
      {1010, "invalid OCI operation"},
      {1012, "not logged on"},
      {1013, "user requested cancel of current operation"},
      {1017, "invalid username/password; logon denied"},
      {1027, "bind variables not allowed for data definition operations"},
      {1031, "insufficient privileges"},
      {1036, "illegal variable name/number"},
      {1045, "user %s lacks CREATE SESSION privilege; logon denied"},
      {1400, "cannot insert NULL into (%s)"},
      {1403, "no data found"},
      {1405, "fetched column value is NULL"},
      {1406, "fetched column value was truncated"},
      {1456, "may not perform insert/delete/update operation inside a READ ONLY transaction"},
      {1453, "SET TRANSACTION must be first statement of transaction"},
      {1460, "unimplemented or unreasonable conversion requested"},
      {1476, "divisor is equal to zero"},
      {1722, "invalid number"},
      {1861, "literal does not match format string"},
      {1727, "numeric precision specifier is out of range (1 to 38)"},
      {1723, "zero-length columns are not allowed"},
      {1728, "numeric scale specifier is out of range (-84 to 127)"},
      {1785, "ORDER BY item must be the number of a SELECT-list expression"},
      {1455, "converting column overflows integer datatype"},
      {1422, "exact fetch returns more than requested number of rows"},
      {1426, "numeric overflow"},
      {1841, "(full) year must be between -4713 and +9999, and not be 0"},
      {1843, "not a valid month"},
      {1847, "day of month must be between 1 and last day of month"},
      {1850, "hour must be between 0 and 23"},
      {1851, "minutes must be between 0 and 59"},
      {1852, "seconds must be between 0 and 59"},
      {1880, "the fractional seconds must be between 0 and 999999999"},
      {3001, "unimplemented feature"},
      {24343, "user defined callback error"},
      {3136, "inbound connection timed out"},
      {28001, "the password has expired"},
      {28002, "the password will expire within %s days"},
      {12705, "Cannot access NLS data files or invalid environment specified"},
      {12715, "invalid character set specified"},
      {24324, "service handle not initialized"},
      {24334, "no descriptor for this position"},
      {24391, "invalid fetch operation"},
      {24431, "Statement does not exist in the cache"},
      {1740, "missing double quote in identifier"},
      {1741, "illegal zero-length identifier"},
      {1756, "quoted string not properly terminated"},
      {1917, "user or role '%s' does not exist"},
      {1918, "user '%s' does not exist"},
      {1919, "role '%s' does not exist"},
      {1920, "user name '%s' conflicts with another user or role name"},
      {1921, "role name '%s' conflicts with another user or role name"},
      {1922, "CASCADE must be specified to drop '%s'"},
      {1924, "role '%s' not granted or does not exist"},
      {1927, "cannot REVOKE privileges you did not grant"},
      {1940, "cannot drop a user that is currently connected"},
      {1951, "ROLE '%s' not granted to '%s'"},
      {1952, "system privileges not granted to '%s'"},
      {2065, "illegal option for ALTER SYSTEM"},
      {3113, "end-of-file on communication channel"},
      {3114, "not connected to ORACLE"},
      {3115, "unsupported network datatype or representation"},
      {3137, "malformed TTC packet from client rejected: [%s]"},
      {3156, "OCI call timed out"},
      {12154, "TNS:could not resolve the connect identifier specified"},
      {12505, "TNS:listener does not currently know of SID given in connect descriptor"},
      {12514, "TNS:listener does not currently know of service requested in connect descriptor"},
      {12520, "TNS:listener could not find available handler for requested type of server"},
      {12541, "TNS:no listener"},
      {12545, "Connect failed because target host or object does not exist"},
      {12660, "Encryption or crypto-checksumming parameters incompatible"},
      {12899, "value too large for column %s (actual: %s, maximum: %s)"},
      {24300, "bad value for mode"},
      {24309, "already connected to a server"},
      {24313, "user already authenticated"},
      {24315, "illegal attribute type"},
      {24327, "need explicit attach before authenticating a user"},
      {24328, "illegal attribute value"},
      {24333, "zero iteration count"},
      {24337, "statement handle not prepared"},
      {24338, "statement handle not executed"},
      {24373, "invalid length specified for statement"},
      {24752, "OCI_TRANS_NEW flag must be specified for local transactions"},
      {24756, "transaction does not exist"},
      {28000, "the account is locked"},
  };
  return *messages;
}

}  // namespace

// The number is padded to five digits, so code 942 gives "ORA-00942: table or view does not
// exist". The message is appended as it is and not used as a format, so a percent sign in it is
// kept.
std::string OraError::Text() const {
  // Five digits take 11 characters and the closing null. Up to nine digits fit; snprintf cuts a
  // longer prefix short instead of writing past the end.
  char prefix[16];
  std::snprintf(prefix, sizeof(prefix), "ORA-%05d: ", code);
  return prefix + message;
}

// Copies the format character by character, putting `arg` and then `arg2` in place of the first
// two %s: Ora(932, "NUMBER", "DATE") gives "inconsistent datatypes: expected NUMBER got DATE". An
// argument left out is an empty view, so its placeholder vanishes; one that the format has no
// place for is ignored.
OraError Ora(int code, std::string_view arg, std::string_view arg2) {
  auto it = Messages().find(code);
  // A number without an entry is no failure: the error keeps its code and gets the bare text
  // "error".
  std::string_view format = it == Messages().end() ? "error" : it->second;
  std::string message;
  std::string_view args[2] = {arg, arg2};
  int next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    // The length is tested before format[i + 1] is read, so a percent sign at the very end is
    // copied as plain text. Once `next` is 2, a further %s is copied too, which keeps the index
    // inside `args`.
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next < 2) {
      // The argument goes straight to the result and is not scanned again, so a %s inside a user
      // name stays as typed.
      message += args[next++];
      ++i;
    } else {
      message += format[i];
    }
  }
  return OraError{code, std::move(message)};
}

// Neither lookup nor substitution happens here: a %s in the message stays, and `code` need not be
// in the table.
OraError OraText(int code, std::string message) { return OraError{code, std::move(message)}; }

// Expects the positive number held in OraError::code; -3113 would give false. The list is
// independent of the message table: 3135, 12537 and 12547 are here but have no text there.
bool IsConnectionLost(int code) {
  switch (code) {
    case 28:
    case 1012:
    case 3113:
    case 3114:
    case 3135:
    case 12537:
    case 12547:
      return true;
    default:
      return false;
  }
}

}  // namespace oracle_standin
