// Execution of a parsed template over a UsernameMetadata, within the bounds of limits.h.
// Execute only reads the program, so many threads may execute one program at once.
#ifndef TMPL_EXEC_H_
#define TMPL_EXEC_H_

#include <string>

#include "base/result.h"
#include "tmpl/parse.h"
#include "tmpl/string_template.h"

namespace tmpl {

// The output of the program's main template over `data`. Errors read
// "template: NAME:LINE:COL: executing "NAME" at <node>: message"; a function's error stays
// reachable as the cause.
base::Result<std::string> Execute(const Program& program, const UsernameMetadata& data);

}  // namespace tmpl

#endif  // TMPL_EXEC_H_
