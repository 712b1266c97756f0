/*
 * Builds and copies log values whose larger parts sit in a shared, const heap block, while numbers
 * and text views sit inline. Text either borrows the caller's bytes or points into that block; for
 * the text kinds, a null block means borrowed. Copies share the block, so a view into it stays
 * valid while one of them lives.
 */
#include "logging/value.h"

#include <optional>

namespace logging {

struct Value::Heap {
  std::string text;
  std::optional<base::Error> error;
  std::vector<Value> items;
  std::vector<Field> fields;
  double imag = 0;
};

Value::Value(std::string&& v) : kind_(Kind::kString) {
  auto heap = std::make_shared<Heap>();
  heap->text = std::move(v);
  // The view is taken after the move: a short string may keep its characters inside the object, so
  // a view of `v` would not follow them.
  text_ = heap->text;
  heap_ = std::move(heap);
}

Value::Value(const base::Error& e) : kind_(Kind::kError) {
  auto heap = std::make_shared<Heap>();
  heap->error = e;
  text_ = heap->error->text();
  heap_ = std::move(heap);
}

Value::Value(const base::Status& s) {
  if (!s.ok()) *this = Value(s.error());
}

double Value::imag_value() const { return heap_ ? heap_->imag : 0; }

const base::Error* Value::error() const {
  return kind_ == Kind::kError && heap_ ? &*heap_->error : nullptr;
}

std::span<const Value> Value::items() const {
  // Numbers and borrowed text have no heap block; strings and errors that have one leave its
  // vector empty, so they too give an empty span.
  if (!heap_) return {};
  return heap_->items;
}

std::span<const Field> Value::fields() const {
  if (!heap_) return {};
  return heap_->fields;
}

Value Value::MakeText(Kind kind, std::string_view text) {
  Value v(kind);
  v.text_ = text;
  return v;
}

Value Value::MakeText(Kind kind, std::string&& text) {
  Value v(std::move(text));
  // The string constructor sets kString, so the kind is replaced once the text is owned.
  v.kind_ = kind;
  return v;
}

Value Value::MakeInt(Kind kind, int64_t i) {
  Value v(kind);
  v.num_.i = i;
  return v;
}

Value Value::MakeList(std::vector<Value> items, Kind kind) {
  Value v(kind);
  auto heap = std::make_shared<Heap>();
  heap->items = std::move(items);
  v.heap_ = std::move(heap);
  return v;
}

Value Value::MakeObject(std::vector<Field> fields) {
  Value v(Kind::kObject);
  auto heap = std::make_shared<Heap>();
  heap->fields = std::move(fields);
  v.heap_ = std::move(heap);
  return v;
}

Value Value::MakeComplex(double re, double im, bool float32) {
  Value v(Kind::kComplex);
  v.num_.f = re;
  v.float32_ = float32;
  auto heap = std::make_shared<Heap>();
  heap->imag = im;
  v.heap_ = std::move(heap);
  return v;
}

// Rebuilds lists and objects element by element, since one that owns its vector can still hold
// borrowed text. MakeList and MakeObject set heap_ even for empty input, which the dereferences
// here rely on.
Value Value::Owned() const {
  switch (kind_) {
    case Kind::kString:
    case Kind::kQuote:
    case Kind::kStacktrace:
      if (heap_) return *this;  // already owns its text
      return MakeText(kind_, std::string(text_));
    case Kind::kFormat:
    case Kind::kList: {
      std::vector<Value> items;
      items.reserve(heap_->items.size());
      for (const Value& item : heap_->items) items.push_back(item.Owned());
      return MakeList(std::move(items), kind_);
    }
    case Kind::kObject: {
      std::vector<Field> fields;
      fields.reserve(heap_->fields.size());
      for (const Field& f : heap_->fields) fields.push_back({f.name, f.value.Owned()});
      return MakeObject(std::move(fields));
    }
    default:
      return *this;  // numbers, errors and complex values hold no borrowed text
  }
}

}  // namespace logging
