/*
 * Parses command-line flags into a PluginAPIClientMeta, using a table that ties each flag name to
 * the field it sets. Values are stored as they are met, so flags ahead of a failing one keep their
 * effect. Errors are returned as a status and also explained in the diagnostics text, together
 * with the usage.
 */
#include "plugin/api_client_flags.h"

#include "base/format.h"
#include "base/strconv.h"

namespace plugin {
namespace {

// Exactly one of the two pointers is set, and it points into the caller's meta; the parser picks
// the value rules by testing `boolean`.
struct FlagDef {
  const char* name;
  std::string* text;  // null for the boolean flag
  bool* boolean;
};

std::string Usage(const std::vector<FlagDef>& defs) {
  std::string out = base::Format("Usage of %s:\n", kFlagSetName);
  for (const FlagDef& d : defs) {
    out += base::Format("  -%s", d.name);
    if (d.text != nullptr) out += " string";
    out += "\n    \t\n";
  }
  return out;
}

}  // namespace

base::Status ParseAPIClientFlags(const std::vector<std::string>& args, PluginAPIClientMeta* meta,
                                 std::string* diagnostics) {
  std::vector<FlagDef> defs = {
      {"ca-cert", &meta->flag_ca_cert, nullptr},
      {"ca-path", &meta->flag_ca_path, nullptr},
      {"client-cert", &meta->flag_client_cert, nullptr},
      {"client-key", &meta->flag_client_key, nullptr},
      {"tls-server-name", &meta->flag_server_name, nullptr},
      {"tls-skip-verify", nullptr, &meta->flag_insecure},
      {"version", nullptr, &meta->print_version},
  };
  // Appends to the diagnostics before the message is moved into the error; the other order would
  // print a moved-from string.
  auto failure = [&](std::string message) -> base::Status {
    *diagnostics += message + "\n" + Usage(defs);
    return base::Error::New(std::move(message));
  };

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The first argument that is not a flag, a lone "-" included, ends parsing without an error,
    // and whatever follows is ignored.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the flags
    std::string body = arg.substr(dashes);
    // Rejects forms such as "---x" and "-=x", which have no usable name.
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return failure(base::Format("bad flag syntax: %s", arg));
    }
    std::string name = body;
    std::optional<std::string> value;
    // Splits at the first '=', so "-ca-path=a=b" gives the value "a=b". "-ca-path=" gives an empty
    // value, which still counts as given.
    if (size_t eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    if (name == "h" || name == "help") {
      *diagnostics += Usage(defs);
      return base::Error::New("flag: help requested");
    }
    const FlagDef* def = nullptr;
    for (const FlagDef& d : defs) {
      if (name == d.name) def = &d;
    }
    if (def == nullptr) return failure(base::Format("flag provided but not defined: -%s", name));
    if (def->boolean != nullptr) {
      // A bare boolean flag means true and does not take the next argument: in "-version false",
      // parsing stops at "false". Another value needs the '=' form.
      std::optional<bool> b = value ? base::ParseBool(*value) : std::optional<bool>(true);
      if (!b) {
        return failure(base::Format("invalid boolean value %q for -%s: parse error", *value, name));
      }
      *def->boolean = *b;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return failure(base::Format("flag needs an argument: -%s", name));
      // Takes the next argument whatever it looks like, even with a leading dash, and advances `i`
      // so that it is not parsed as a flag. A repeated flag overwrites the earlier value.
      value = args[++i];
    }
    *def->text = *value;
  }
  return base::OkStatus();
}

}  // namespace plugin
