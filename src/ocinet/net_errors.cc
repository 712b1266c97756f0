/*
 * Turns an Oracle Net error number into the line shown to the user, by a linear search of a fixed
 * table. A number outside the table keeps its own digits and gets a general refusal text.
 */
#include "ocinet/net_errors.h"

#include <cstdio>

namespace ocinet {
namespace {

struct Known {
  int code;
  const char* text;
};

constexpr Known kKnown[] = {
    {12154, "TNS:could not resolve the connect identifier specified"},
    {12170, "TNS:Connect timeout occurred"},
    {12505, "TNS:listener does not currently know of SID given in connect descriptor"},
    {12514, "TNS:listener does not currently know of service requested in connect descriptor"},
    {12516, "TNS:listener could not find available handler with matching protocol stack"},
    {12518, "TNS:listener could not hand off client connection"},
    {12519, "TNS:no appropriate service handler found"},
    {12520, "TNS:listener could not find available handler for requested type of server"},
    {12521, "TNS:listener does not currently know of instance requested in connect descriptor"},
    {12526, "TNS:listener: all appropriate instances are in restricted mode"},
    {12528, "TNS:listener: all appropriate instances are blocking new connections"},
    {12537, "TNS:connection closed"},
    {12541, "TNS:no listener"},
    {12547, "TNS:lost contact"},
    {12564, "TNS:connection refused"},
    {12660, "Encryption or crypto-checksumming parameters incompatible"},
};

}  // namespace

std::string NetErrorText(int code) {
  char number[16];
  // Numbers are padded to five digits, so 99 starts with "ORA-00099: ". The buffer has room for
  // nine digits; snprintf cuts off anything longer.
  std::snprintf(number, sizeof number, "ORA-%05d: ", code);
  for (const Known& k : kKnown) {
    // One side has to be a std::string, as two character pointers cannot be added.
    if (k.code == code) return number + std::string(k.text);
  }
  return number + std::string("TNS:listener refused the connection");
}

}  // namespace ocinet
