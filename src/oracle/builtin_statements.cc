#include "oracle/builtin_statements.h"

namespace oracle {

const std::vector<std::string>& DefaultRevocationStatements() {
  static const auto* list = new std::vector<std::string>{
      "REVOKE CONNECT FROM {{username}}",
      "REVOKE CREATE SESSION FROM {{username}}",
      "DROP USER {{username}}",
  };
  return *list;
}

const std::vector<std::string>& DefaultSessionRevocationStatements() {
  // The block kills every session of the user on every instance, then gives the kills a
  // second to take effect before the drop.
  static const auto* list = new std::vector<std::string>{
      "ALTER USER {{username}} ACCOUNT LOCK",
      "begin\n"
      "\t\t  for x in ( select inst_id, sid, serial# from gv$session where username='{{username}}' "
      ")\n"
      "\t\t  loop\n"
      "\t\t   execute immediate ( 'alter system kill session '''|| x.Sid || ',' || x.Serial# || "
      "'@' || x.inst_id || ''' immediate' );\n"
      "\t\t  end loop;\n"
      "\t\t  dbms_lock.sleep(1);\n"
      "\t\tend;",
      "DROP USER {{username}}",
  };
  return *list;
}

bool NothingToRevoke(std::string_view statement, const base::Error& err) {
  if (statement.rfind("REVOKE ", 0) != 0) return false;
  const std::string& text = err.text();
  return text.rfind("ORA-01951:", 0) == 0 || text.rfind("ORA-01952:", 0) == 0;
}

}  // namespace oracle
