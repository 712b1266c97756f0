// Parses and renders arbitrary template sources. The first line of the input, when there is
// one, splits at its first tab into the display name and role name the template sees, so the
// fuzzer also varies the data. Every input must end in a text or a clear error, never a crash,
// and within the rendering bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tmpl/string_template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  tmpl::UsernameMetadata md{"john.doe-admin", "readonly"};
  size_t nl = in.find('\n');
  if (nl != std::string_view::npos && nl < 64) {
    std::string_view head = in.substr(0, nl);
    size_t tab = head.find('\t');
    md.display_name = std::string(head.substr(0, tab));
    md.role_name = tab == std::string_view::npos ? "" : std::string(head.substr(tab + 1));
    in.remove_prefix(nl + 1);
  }
  base::Result<tmpl::StringTemplate> t = tmpl::NewTemplate(tmpl::Template(std::string(in)));
  if (!t.ok()) {
    if (t.error().text().empty()) __builtin_trap();
    return 0;
  }
  base::Result<std::string> out = t->Generate(md);
  if (out.ok() && out->size() > (size_t{1} << 20)) __builtin_trap();
  if (!out.ok() && out.error().text().rfind("unable to apply template: ", 0) != 0) __builtin_trap();
  return 0;
}
