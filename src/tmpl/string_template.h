// StringTemplate: a compiled username template and its rendering over a UsernameMetadata.
// A StringTemplate is immutable after NewTemplate; Generate may be called from many threads at
// once (each call to the random functions reads the secure random source on its own).
#ifndef TMPL_STRING_TEMPLATE_H_
#define TMPL_STRING_TEMPLATE_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace tmpl {

class Program;  // the parsed form, see parse.h

// What a username template sees: the two texts of the request.
struct UsernameMetadata {
  std::string display_name;
  std::string role_name;
};

class StringTemplate;

// An option of NewTemplate: an operation on the record under construction.
using Option = std::function<base::Status(StringTemplate*)>;

// Sets the template source; never fails.
Option Template(std::string text);

class StringTemplate {
 public:
  // The zero record: not initialised, every Generate fails.
  StringTemplate();

  // The template rendered over `data`, unchanged (not trimmed, possibly empty). Fails with
  // "failed to generate: template not initialized" on a record that NewTemplate did not
  // complete, and with "unable to apply template: %w" when rendering fails.
  base::Result<std::string> Generate(const UsernameMetadata& data) const;

  // The template source ("" when not initialised).
  const std::string& RawTemplateForTesting() const { return raw_template_; }

 private:
  friend Option Template(std::string text);
  friend base::Result<StringTemplate> NewTemplate(const std::vector<Option>& options);

  std::string raw_template_;
  std::shared_ptr<const Program> tmpl_;
};

// A compiled template built by applying `options` in order. Fails with the options' combined
// error, "missing template", "template too large, length of template must be less than
// 100,000" or "unable to parse template: %w".
base::Result<StringTemplate> NewTemplate(const std::vector<Option>& options);

template <typename... Options>
base::Result<StringTemplate> NewTemplate(Options... options) {
  return NewTemplate(std::vector<Option>{std::move(options)...});
}

}  // namespace tmpl

#endif  // TMPL_STRING_TEMPLATE_H_
