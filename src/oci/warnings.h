// Where the driver's warnings go: the client's success-with-information records (a password in
// its grace period at login, a statement that succeeded with a warning). The process sets one
// handler once its log is ready; until then warnings are dropped. Thread-safe.
#ifndef OCI_WARNINGS_H_
#define OCI_WARNINGS_H_

#include <functional>
#include <string>

namespace oci {

// Makes `handler` receive every later warning text (null: drop them).
void SetWarningHandler(std::function<void(const std::string& text)> handler);

// Hands `text` to the handler, if one is set.
void ReportWarning(const std::string& text);

}  // namespace oci

#endif  // OCI_WARNINGS_H_
