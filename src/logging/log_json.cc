// The JSON form of a line (LoggerImpl::LogJSON, run under the tree's line lock): one object
// per line, members in ascending byte order of their keys, a later pair replacing an earlier
// member of the same key.
#include <algorithm>
#include <charconv>

#include "logging/json_encode.h"
#include "logging/logger_impl.h"
#include "logging/text_form.h"
#include "logging/timestamp.h"

namespace logging {

namespace {

constexpr std::string_view kWarnText = "logging contained values that don't serialize to json";

// One member: a value, or (value == nullptr) a text.
struct Member {
  std::string_view key;
  const Value* value;
  std::string_view text;
  std::string_view encoded_key = {};  // the key already written as "key": (base members)
};

// Byte order of keys; short keys compare faster here than through memcmp.
bool KeyLess(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; i++) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// Sorts by key keeping equal keys in insertion order, then keeps the last of each key.
size_t SortAndDedupe(Member* m, size_t n) {
  if (n <= 24) {
    for (size_t i = 1; i < n; i++) {
      Member cur = m[i];
      size_t j = i;
      for (; j > 0 && KeyLess(cur.key, m[j - 1].key); j--) m[j] = m[j - 1];
      m[j] = cur;
    }
  } else {
    std::stable_sort(m, m + n,
                     [](const Member& a, const Member& b) { return KeyLess(a.key, b.key); });
  }
  size_t out = 0;
  for (size_t i = 0; i < n; i++) {
    if (out > 0 && m[out - 1].key == m[i].key) {
      m[out - 1] = m[i];
    } else {
      m[out++] = m[i];
    }
  }
  return out;
}

JSONStatus AppendObject(std::string* b, const Member* m, size_t n, bool escape_html) {
  b->push_back('{');
  for (size_t i = 0; i < n; i++) {
    if (i > 0) b->push_back(',');
    if (!m[i].encoded_key.empty()) {
      b->append(m[i].encoded_key);
    } else {
      AppendJSONString(b, m[i].key, escape_html);
      b->push_back(':');
    }
    if (m[i].value == nullptr) {
      AppendJSONString(b, m[i].text, escape_html);
      continue;
    }
    JSONStatus st = AppendJSONValue(b, *m[i].value, escape_html);
    if (st != JSONStatus::kOk) return st;
  }
  b->append("}\n");
  return JSONStatus::kOk;
}

}  // namespace

void LoggerImpl::LogJSON(Writer& w, const LocalTime& t, Level level, std::string_view msg,
                         std::span<const Value> args, Caller caller) {
  const LineArgs la = LineArgs::Split(implied_, args);
  size_t pairs = 0;
  la.ForEachPair([&](const Value&, const Value&) { pairs++; });

  // Most lines fit the array on the stack.
  constexpr size_t kInline = 16;
  Member inline_members[kInline];
  std::vector<Member> heap_members;
  Member* m = inline_members;
  if (pairs + 6 > kInline) {
    heap_members.resize(pairs + 6);
    m = heap_members.data();
  }
  // The base members, in key order, kept apart for the warning line.
  Member base[5];
  size_t nbase = 0;
  std::string& where = w.value_scratch;
  where.clear();
  if (caller_offset_ > 0 && caller.file != nullptr) {
    where.append(caller.file);
    where.push_back(':');
    char num[16];
    auto res = std::to_chars(num, num + sizeof num, caller.line);
    where.append(num, res.ptr);
    base[nbase++] = {"@caller", nullptr, where, "\"@caller\":"};
  }
  base[nbase++] = {"@level", nullptr, LevelJSONName(level), "\"@level\":"};
  base[nbase++] = {"@message", nullptr, msg, "\"@message\":"};
  if (!name_.empty()) base[nbase++] = {"@module", nullptr, name_, "\"@module\":"};
  std::string& ts = w.text_scratch;
  ts.clear();
  if (!disable_time_) {
    if (time_format_.empty()) {
      w.timestamps.Append(&ts, t, TimestampForm::kJSON);
    } else {
      AppendTimestamp(&ts, t, TimestampForm::kJSON, time_format_);
    }
    base[nbase++] = {"@timestamp", nullptr, ts, "\"@timestamp\":"};
  }
  size_t n = std::copy(base, base + nbase, m) - m;
  if (la.stacktrace != nullptr)
    m[n++] = {"stacktrace", nullptr, la.stacktrace->text(), "\"stacktrace\":"};

  // Keys that are not texts are written in their default text form.
  size_t pair = 0;
  w.key_scratch.resize(std::max(w.key_scratch.size(), pairs));
  la.ForEachPair([&](const Value& key, const Value& value) {
    // Each pair has a scratch string for a key that is not a text.
    std::string_view k = KeyText(key, &w.key_scratch[pair++]);
    m[n++] = {k, &value, {}};
  });

  std::string* b = &w.b;
  const size_t start = b->size();
  n = SortAndDedupe(m, n);
  const JSONStatus st = AppendObject(b, m, n, json_escape_enabled_);
  if (st == JSONStatus::kOk) return;
  b->resize(start);
  if (st != JSONStatus::kUnsupportedType) return;  // NaN or an infinity: nothing for this call

  // A value with no JSON form: write the base members and a warning instead.
  Member warn[6];
  size_t wn = std::copy(base, base + nbase, warn) - warn;
  warn[wn++] = {"@warn", nullptr, kWarnText, "\"@warn\":"};
  wn = SortAndDedupe(warn, wn);
  (void)AppendObject(b, warn, wn, json_escape_enabled_);
}

}  // namespace logging
