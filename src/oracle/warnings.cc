/*
 * Writes warning lines through whatever logger the shared slot holds at that moment. Warn collects
 * the secrets, scrubs a copy of each field's value and hands the logger a flat list of names and
 * values; StatementFailed only arranges its arguments into fields and goes the same way. The
 * object keeps no state between calls beyond the slot and the secrets callback.
 */
#include "oracle/warnings.h"

#include <map>

#include "connutil/sql_connection_producer.h"

namespace oracle {
namespace {

// `v` with its texts and errors scrubbed by `secrets`, owning all it refers to.
logging::Value Scrubbed(const logging::Value& v, const dbplugin::Secrets& secrets) {
  using Kind = logging::Value::Kind;
  switch (v.kind()) {
    case Kind::kString:
    case Kind::kQuote:
      return logging::Value::MakeText(v.kind(),
                                      dbplugin::ScrubText(std::string(v.text()), secrets));
    // Errors take their own path because the whole message may have to give way, as for a
    // connection URL that does not parse.
    case Kind::kError:
      return logging::Value(dbplugin::Sanitize(*v.error(), secrets));
    case Kind::kList: {
      std::vector<logging::Value> items;
      // Recursion reaches texts and errors inside nested lists.
      for (const logging::Value& item : v.items()) items.push_back(Scrubbed(item, secrets));
      return logging::Value::MakeList(std::move(items));
    }
    default:
      return v.Owned();
  }
}

}  // namespace

Warnings::Warnings(std::shared_ptr<logging::LoggerSlot> log, dbplugin::SecretsFn secrets)
    : log_(std::move(log)), secrets_(std::move(secrets)) {}

void Warnings::Warn(std::string_view message, const std::vector<logging::Field>& fields,
                    const std::vector<std::string>& operation_secrets) const {
  // Looked up on every call, so a logger set later takes effect; returning here also spares the
  // secrets callback when nothing would be written.
  std::shared_ptr<logging::Logger> logger = log_ == nullptr ? nullptr : log_->Get();
  if (logger == nullptr) return;
  dbplugin::Secrets secrets = secrets_ ? secrets_() : dbplugin::Secrets{};
  // Added to this call's own set, so one operation's password does not linger for the next.
  for (const std::string& s : operation_secrets) secrets.emplace(s, connutil::kPasswordReplacement);
  std::vector<logging::Value> args;
  args.reserve(2 * fields.size());
  // Names and values alternate in args. Only values are scrubbed, so names and the message must be
  // fixed text.
  for (const logging::Field& f : fields) {
    args.push_back(logging::Value(std::string(f.name)));
    args.push_back(Scrubbed(f.value, secrets));
  }
  logger->LogAt(logging::kLevelWarn, message, args, logging::Caller{});
}

void Warnings::StatementFailed(std::string_view operation, size_t position,
                               std::string_view statement, const base::Error& err,
                               const std::vector<std::string>& operation_secrets) const {
  Warn("statement failed",
       {{"operation", operation}, {"position", position}, {"statement", statement}, {"error", err}},
       operation_secrets);
}

}  // namespace oracle
