/*
 * Compiles a username template once so that it can be rendered many times. Options write into an
 * empty StringTemplate, NewTemplate then checks the length and parses the source, and Generate
 * runs the resulting Program over the metadata. The Program is stored last, so a null tmpl_ marks
 * an unfinished record.
 */
#include "tmpl/string_template.h"

#include "base/format.h"
#include "tmpl/exec.h"
#include "tmpl/parse.h"

namespace tmpl {
namespace {

constexpr size_t kMaxTemplateLength = 100000;

}  // namespace

Option Template(std::string text) {
  return [text = std::move(text)](StringTemplate* t) {
    // Copied rather than moved, so one Option can be applied to several records.
    t->raw_template_ = text;
    return base::OkStatus();
  };
}

StringTemplate::StringTemplate() = default;

base::Result<StringTemplate> NewTemplate(const std::vector<Option>& options) {
  StringTemplate t;
  std::vector<base::Error> failures;
  // The loop goes on after a failure, so that all failures are reported together.
  for (const Option& opt : options) {
    base::Status st = opt(&t);
    if (!st.ok()) failures.push_back(st.error());
  }
  if (!failures.empty()) {
    if (failures.size() == 1) return failures[0];
    std::string text = base::Format("%d errors occurred:", failures.size());
    for (const base::Error& e : failures) text += "\n\t* " + e.text();
    return base::Error::WrapAll(std::move(text), std::move(failures));
  }
  if (t.raw_template_.empty()) return base::Error::New("missing template");
  if (t.raw_template_.size() >= kMaxTemplateLength) {
    return base::Error::New("template too large, length of template must be less than 100,000");
  }
  base::Result<std::shared_ptr<const Program>> program =
      Program::Parse("template", t.raw_template_);
  if (!program.ok()) return base::Errorf("unable to parse template: %w", program.error());
  t.tmpl_ = std::move(program).value();
  return t;
}

base::Result<std::string> StringTemplate::Generate(const UsernameMetadata& data) const {
  if (tmpl_ == nullptr || raw_template_.empty()) {
    return base::Error::New("failed to generate: template not initialized");
  }
  base::Result<std::string> out = Execute(*tmpl_, data);
  if (!out.ok()) return base::Errorf("unable to apply template: %w", out.error());
  return out;
}

}  // namespace tmpl
