/*
 * Reads JSON into typed C++ values through shape descriptors and an event-driven engine. Each
 * schema function builds a Shape once, holding its kind, the words used in error sentences and
 * type-erased setters that write through a void* target, and keeps it for the life of the program.
 * The Engine takes start, key, scalar and end events, keeps a stack of frames for the records,
 * lists, maps and variants being filled, passes over unknown members in skip mode and builds
 * Kind::any values as Json in any mode. walk_value turns an already parsed Json into those events.
 */
#include "core/json_read.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/json_read_engine.h"
#include "core/json_words.h"

namespace json_read {

namespace {

// Every descriptor ever built; they live until the program ends.
Shape* keep(std::unique_ptr<Shape> shape) {
  // Shapes are made from several function-local statics and composed schemas, possibly on
  // different threads, so the shared store is locked; each Shape lives on the heap under its
  // unique_ptr, so the returned pointer stays valid as the store grows.
  static std::mutex lock;
  static std::deque<std::unique_ptr<Shape>> all;
  std::lock_guard guard(lock);
  all.push_back(std::move(shape));
  return all.back().get();
}

std::unique_ptr<Shape> make(Kind kind, std::string expected) {
  auto shape = std::make_unique<Shape>();
  shape->kind = kind;
  shape->expected = std::move(expected);
  return shape;
}

template <class T>
const Shape* unsigned_shape(const char* word) {
  auto shape = make(Kind::unsigned_int, word);
  shape->max_unsigned = std::numeric_limits<T>::max();
  // Called only after store has checked the value against max_unsigned, so the narrowing cast
  // never truncates: for u8 a 300 is refused first.
  shape->set_unsigned = [](void* target, uint64_t n) { *static_cast<T*>(target) = static_cast<T>(n); };
  return keep(std::move(shape));
}

template <class T>
const Shape* signed_shape(const char* word) {
  auto shape = make(Kind::signed_int, word);
  // Both bounds are kept so a value such as -2147483649 for i32 is refused before set_signed
  // narrows it.
  shape->min_signed = std::numeric_limits<T>::min();
  shape->max_signed = std::numeric_limits<T>::max();
  shape->set_signed = [](void* target, int64_t n) { *static_cast<T*>(target) = static_cast<T>(n); };
  return keep(std::move(shape));
}

void set_names(Shape& shape, std::vector<std::string> names) {
  shape.names = std::move(names);
  // The views point into this shape's own names, which are set once here and never changed, so
  // they stay valid while the shape lives.
  shape.name_views.assign(shape.names.begin(), shape.names.end());
}

}  // namespace

Schema<std::string> text() {
  static const Shape* shape = [] {
    auto s = make(Kind::text, json_words::kString);
    s->set_text = [](void* target, std::string&& value) { *static_cast<std::string*>(target) = std::move(value); };
    return keep(std::move(s));
  }();
  return {shape};
}

Schema<std::filesystem::path> path() {
  static const Shape* shape = [] {
    // Same text kind and expected word as text(), so a path reads from a JSON string and fails
    // with the same wording; only the setter differs.
    auto s = make(Kind::text, json_words::kString);
    s->set_text = [](void* target, std::string&& value) {
      *static_cast<std::filesystem::path*>(target) = std::filesystem::path(std::move(value));
    };
    return keep(std::move(s));
  }();
  return {shape};
}

Schema<bool> boolean() {
  static const Shape* shape = keep(make(Kind::boolean, json_words::kBool));
  return {shape};
}

Schema<uint8_t> u8() {
  static const Shape* shape = unsigned_shape<uint8_t>(json_words::kU8);
  return {shape};
}
Schema<uint16_t> u16() {
  static const Shape* shape = unsigned_shape<uint16_t>(json_words::kU16);
  return {shape};
}
Schema<uint32_t> u32() {
  static const Shape* shape = unsigned_shape<uint32_t>(json_words::kU32);
  return {shape};
}
Schema<uint64_t> u64() {
  static const Shape* shape = unsigned_shape<uint64_t>(json_words::kU64);
  return {shape};
}
Schema<int32_t> i32() {
  static const Shape* shape = signed_shape<int32_t>(json_words::kI32);
  return {shape};
}
Schema<int64_t> i64() {
  static const Shape* shape = signed_shape<int64_t>(json_words::kI64);
  return {shape};
}
Schema<double> f64() {
  static const Shape* shape = keep(make(Kind::f64, json_words::kF64));
  return {shape};
}
Schema<Json> any() {
  static const Shape* shape = keep(make(Kind::any, "any valid JSON value"));
  return {shape};
}

namespace detail {

const Shape* list_shape(const Shape* element, void* (*push)(void* list)) {
  auto shape = make(Kind::list, json_words::kSequence);
  shape->element = element;
  shape->push = push;
  return keep(std::move(shape));
}

const Shape* map_shape(const Shape* value, void* (*put)(void* map, std::string&& key)) {
  auto shape = make(Kind::map, json_words::kMap);
  shape->element = value;
  shape->put = put;
  return keep(std::move(shape));
}

const Shape* record_shape(std::string_view name, std::vector<FieldSpec> fields, bool refuse_unknown, bool tuple) {
  // A record frame tracks seen fields in one uint64_t, one bit per field, so more than 64 fields
  // abort while the schema is built.
  if (fields.size() > 64) {
    std::fprintf(stderr, "quelto: the record %.*s has more than 64 keys\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
  // A tuple is named by its size and a struct by its name; the length word is the one reported
  // when an array is too short.
  auto shape = make(Kind::record, tuple ? json_words::tuple_of_size(fields.size()) : json_words::expected_struct(name));
  shape->length_expected =
      tuple ? json_words::tuple_of_size(fields.size()) : json_words::struct_with_elements(name, fields.size());
  shape->refuse_unknown = refuse_unknown;
  shape->tuple = tuple;
  std::vector<std::string> keys;
  for (const auto& f : fields) {
    shape->fields.push_back(FieldInfo{std::string(f.key), f.presence, f.nullable, f.shape, f.slot, f.clear});
    keys.emplace_back(f.key);
  }
  set_names(*shape, std::move(keys));
  return keep(std::move(shape));
}

const Shape* variant_shape(std::string_view name, std::initializer_list<std::string_view> names,
                           void (*set)(void* target, size_t index)) {
  auto shape = make(Kind::variant, json_words::expected_enum(name));
  set_names(*shape, std::vector<std::string>(names.begin(), names.end()));
  shape->set_index = set;
  return keep(std::move(shape));
}

}  // namespace detail

// ---- The engine ----

std::string found_word(const Scalar& value) {
  switch (value.type) {
    case Scalar::Type::null: return "null";
    case Scalar::Type::boolean: return json_words::found_bool(value.b);
    case Scalar::Type::u64: return json_words::found_unsigned(value.u);
    case Scalar::Type::i64: return json_words::found_signed(value.i);
    case Scalar::Type::f64: return json_words::found_float(value.d);
    case Scalar::Type::string: return json_words::found_string(*value.s);
  }
  return "null";
}

namespace {

Json scalar_json(const Scalar& value) {
  switch (value.type) {
    case Scalar::Type::null: return nullptr;
    case Scalar::Type::boolean: return value.b;
    case Scalar::Type::u64: return value.u;
    case Scalar::Type::i64: return value.i;
    case Scalar::Type::f64: return value.d;
    // Moves the string out of the scalar, leaving the scalar's text moved from; each scalar is
    // turned into Json at most once.
    case Scalar::Type::string: return std::move(*value.s);
  }
  return nullptr;
}

size_t find_name(const std::vector<std::string>& names, std::string_view name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return names.size();
}

}  // namespace

Engine::Engine(const Shape& shape, void* target) {
  // The root frame holds one direct slot aimed at the whole document's target; a finished value
  // there sets done_.
  frames_.reserve(8);
  Frame root;
  root.kind = FrameKind::root;
  root.next = Slot{Slot::Mode::direct, &shape, target, nullptr};
  frames_.push_back(root);
}

bool Engine::fail(std::string text, Where where) {
  error_ = ReadError{std::move(text), where};
  return false;
}

bool Engine::enter() {
  // depth_ counts open containers in normal and any modes; testing before the increment keeps it
  // below kMaxDepth.
  if (depth_ + 1 >= kMaxDepth) return fail(json_words::kRecursionLimit, Where::after);
  ++depth_;
  return true;
}

bool Engine::next_slot(Slot& out) {
  // Chooses where the next value goes: the root and keyed frames hand out the slot their
  // constructor or key set; a record read as an array takes its fields in declaration order and
  // fails on an extra element; a list appends an element first and targets it.
  Frame& frame = frames_.back();
  switch (frame.kind) {
    case FrameKind::root:
    case FrameKind::record_map:
    case FrameKind::map:
    case FrameKind::variant:
      out = frame.next;
      return true;
    case FrameKind::record_seq: {
      const auto& fields = frame.shape->fields;
      if (frame.index >= fields.size()) return fail(json_words::kTrailing, Where::token_start);
      out = Slot{Slot::Mode::field, nullptr, frame.target, &fields[frame.index++]};
      return true;
    }
    case FrameKind::list:
      out = Slot{Slot::Mode::direct, frame.shape->element, frame.shape->push(frame.target), nullptr};
      return true;
  }
  return true;
}

bool Engine::value_done() {
  // After a complete value the root marks the document done, keyed frames forget their slot so the
  // next value needs a fresh key, and positional frames have already advanced in next_slot.
  Frame& frame = frames_.back();
  switch (frame.kind) {
    case FrameKind::root: done_ = true; break;
    case FrameKind::record_map:
    case FrameKind::map:
    case FrameKind::variant: frame.next = Slot{}; break;
    case FrameKind::record_seq:
    case FrameKind::list: break;
  }
  return true;
}

bool Engine::store(const Shape& shape, void* target, const Scalar& value) {
  using T = Scalar::Type;
  // Checks the scalar's JSON type against the shape and writes it; a wrong type reports
  // invalid_type, while a right type outside the range reports invalid_value.
  switch (shape.kind) {
    case Kind::text:
      if (value.type != T::string) return fail(json_words::invalid_type(found_word(value), shape.expected), Where::after);
      shape.set_text(target, std::move(*value.s));
      return true;
    case Kind::boolean:
      if (value.type != T::boolean) return fail(json_words::invalid_type(found_word(value), shape.expected), Where::after);
      *static_cast<bool*>(target) = value.b;
      return true;
    case Kind::unsigned_int:
      // A negative integer arrives as i64 and is an invalid value for an unsigned target rather
      // than an invalid type: -1 into u32 fails as a value.
      if (value.type == T::u64) {
        if (value.u > shape.max_unsigned)
          return fail(json_words::invalid_value(found_word(value), shape.expected), Where::after);
        shape.set_unsigned(target, value.u);
        return true;
      }
      if (value.type == T::i64) return fail(json_words::invalid_value(found_word(value), shape.expected), Where::after);
      return fail(json_words::invalid_type(found_word(value), shape.expected), Where::after);
    case Kind::signed_int:
      if (value.type == T::u64) {
        // A u64 above the signed maximum cannot fit, so 9223372036854775808 into i64 fails; one
        // within it is passed on as int64_t.
        if (value.u > static_cast<uint64_t>(shape.max_signed))
          return fail(json_words::invalid_value(found_word(value), shape.expected), Where::after);
        shape.set_signed(target, static_cast<int64_t>(value.u));
        return true;
      }
      if (value.type == T::i64) {
        if (value.i < shape.min_signed || value.i > shape.max_signed)
          return fail(json_words::invalid_value(found_word(value), shape.expected), Where::after);
        shape.set_signed(target, value.i);
        return true;
      }
      return fail(json_words::invalid_type(found_word(value), shape.expected), Where::after);
    case Kind::f64:
      if (value.type == T::u64) *static_cast<double*>(target) = static_cast<double>(value.u);
      else if (value.type == T::i64) *static_cast<double*>(target) = static_cast<double>(value.i);
      else if (value.type == T::f64) *static_cast<double*>(target) = value.d;
      else return fail(json_words::invalid_type(found_word(value), shape.expected), Where::after);
      return true;
    case Kind::any:
      *static_cast<Json*>(target) = scalar_json(value);
      return true;
    case Kind::variant:
      // A bare string selects a variant by name, as in "idle"; the object form goes through key().
      if (value.type == T::string) {
        size_t index = find_name(shape.names, *value.s);
        if (index == shape.names.size())
          return fail(json_words::unknown_variant(*value.s, shape.name_views), Where::after);
        shape.set_index(target, index);
        return true;
      }
      return fail(json_words::invalid_type(found_word(value), shape.expected), Where::after);
    case Kind::list:
    case Kind::map:
    case Kind::record:
      return fail(json_words::invalid_type(found_word(value), shape.expected), Where::after);
  }
  return true;
}

Json* Engine::any_add(Json value) {
  // Only the innermost open container receives members, so the pointers to it and its enclosing
  // containers on any_stack_ stay valid; the returned pointer lets a new container become the top.
  Json* top = any_stack_.back();
  if (top->is_array()) {
    top->push_back(std::move(value));
    return &top->back();
  }
  Json& slot = (*top)[any_key_];
  slot = std::move(value);
  return &slot;
}

bool Engine::scalar(const Scalar& value) {
  // Skipped members and their contents pass without checks; inside a Kind::any value each scalar
  // is copied in as Json.
  if (mode_ == Mode::skip) return true;
  if (mode_ == Mode::any) {
    any_add(scalar_json(value));
    return true;
  }
  Slot slot;
  if (!next_slot(slot)) return false;
  const Shape* shape = slot.shape;
  void* target = slot.target;
  switch (slot.mode) {
    case Slot::Mode::none:
    case Slot::Mode::skip: return value_done();
    case Slot::Mode::unit:
      if (value.type != Scalar::Type::null)
        return fail(json_words::invalid_type(found_word(value), json_words::kUnit), Where::after);
      return value_done();
    case Slot::Mode::field:
      // A null for a nullable field clears it instead of storing, whatever the field's own shape
      // is.
      if (slot.field->nullable && value.type == Scalar::Type::null) {
        slot.field->clear(slot.target);
        return value_done();
      }
      shape = slot.field->shape;
      target = slot.field->slot(slot.target);
      break;
    case Slot::Mode::direct: break;
  }
  if (!store(*shape, target, value)) return false;
  return value_done();
}

bool Engine::start(bool array) {
  if (mode_ == Mode::skip) {
    ++skip_depth_;
    return true;
  }
  const char* found = array ? json_words::kFoundSequence : json_words::kFoundMap;
  if (mode_ == Mode::any) {
    if (!enter()) return false;
    any_stack_.push_back(any_add(array ? Json::array() : Json::object()));
    return true;
  }
  Slot slot;
  if (!next_slot(slot)) return false;
  const Shape* shape = slot.shape;
  void* target = slot.target;
  switch (slot.mode) {
    case Slot::Mode::none:
    case Slot::Mode::skip:
      // An unknown member's container is passed over whole; skip_depth_ of 1 stands for the
      // container just opened.
      mode_ = Mode::skip;
      skip_depth_ = 1;
      return true;
    case Slot::Mode::unit: return fail(json_words::invalid_type(found, json_words::kUnit), Where::before);
    case Slot::Mode::field:
      shape = slot.field->shape;
      // The member is emplaced only once the kind is known to fit.
      break;
    case Slot::Mode::direct: break;
  }
  // A list takes an array; a map or variant takes an object; a tuple record takes only an array;
  // any other record takes an object by key or an array by position; any takes either.
  const bool fits = (shape->kind == Kind::any) || (shape->kind == Kind::list && array) ||
                    (shape->kind == Kind::map && !array) || (shape->kind == Kind::variant && !array) ||
                    (shape->kind == Kind::record && (array || !shape->tuple));
  if (!fits) return fail(json_words::invalid_type(found, shape->expected), Where::before);
  if (!enter()) return false;
  if (slot.mode == Slot::Mode::field) target = slot.field->slot(slot.target);

  Frame frame;
  frame.shape = shape;
  frame.target = target;
  switch (shape->kind) {
    case Kind::any: {
      // From here the value is built as Json: the target is reset to an empty container and
      // becomes the only entry of any_stack_; no frame is pushed, and end returns to normal mode
      // once that entry is popped.
      Json* json = static_cast<Json*>(target);
      *json = array ? Json::array() : Json::object();
      any_stack_.assign(1, json);
      mode_ = Mode::any;
      return true;
    }
    case Kind::list: frame.kind = FrameKind::list; break;
    case Kind::map: frame.kind = FrameKind::map; break;
    case Kind::variant: frame.kind = FrameKind::variant; break;
    case Kind::record: frame.kind = array ? FrameKind::record_seq : FrameKind::record_map; break;
    default: break;
  }
  frames_.push_back(frame);
  return true;
}

bool Engine::key(std::string& key) {
  if (mode_ == Mode::skip) return true;
  if (mode_ == Mode::any) {
    any_key_ = std::move(key);
    return true;
  }
  Frame& frame = frames_.back();
  switch (frame.kind) {
    case FrameKind::record_map: {
      const auto& fields = frame.shape->fields;
      // Known keys are matched by name; the field at index 2 uses bit 4, and a second occurrence
      // of the same key fails as a duplicate.
      size_t index = find_name(frame.shape->names, key);
      if (index == fields.size()) {
        if (frame.shape->refuse_unknown)
          return fail(json_words::unknown_field(key, frame.shape->name_views), Where::after);
        // An unknown key is allowed unless the record refuses them; its value is then skipped.
        frame.next = Slot{Slot::Mode::skip};
        return true;
      }
      const uint64_t bit = uint64_t{1} << index;
      if (frame.seen & bit) return fail(json_words::duplicate_field(key), Where::after);
      frame.seen |= bit;
      frame.next = Slot{Slot::Mode::field, nullptr, frame.target, &fields[index]};
      return true;
    }
    case FrameKind::map:
      // put inserts the key into the map target and returns where its value goes.
      frame.next = Slot{Slot::Mode::direct, frame.shape->element, frame.shape->put(frame.target, std::move(key)), nullptr};
      return true;
    case FrameKind::variant: {
      // A variant object holds exactly one key naming the variant; index counts keys, so a second
      // key fails, and the unit slot then demands null, as in {"idle": null}.
      if (frame.index++ > 0)
        return fail(json_words::invalid_value(json_words::kFoundMap, json_words::kSingleKeyMap), Where::after);
      size_t index = find_name(frame.shape->names, key);
      if (index == frame.shape->names.size())
        return fail(json_words::unknown_variant(key, frame.shape->name_views), Where::after);
      frame.shape->set_index(frame.target, index);
      frame.next = Slot{Slot::Mode::unit};
      return true;
    }
    default: return true;  // keys arrive only in objects
  }
}

bool Engine::end(bool array) {
  (void)array;
  // When the skip depth returns to zero the skipped value is finished and counts as the parent's
  // completed value.
  if (mode_ == Mode::skip) {
    if (--skip_depth_ == 0) {
      mode_ = Mode::normal;
      return value_done();
    }
    return true;
  }
  --depth_;
  if (mode_ == Mode::any) {
    any_stack_.pop_back();
    if (any_stack_.empty()) {
      mode_ = Mode::normal;
      return value_done();
    }
    return true;
  }
  Frame frame = frames_.back();
  frames_.pop_back();
  switch (frame.kind) {
    case FrameKind::record_map: {
      const auto& fields = frame.shape->fields;
      // Every required field must have been seen; fields that are not required may be absent.
      for (size_t i = 0; i < fields.size(); ++i)
        if (!(frame.seen & (uint64_t{1} << i)) && fields[i].presence == Presence::required)
          return fail(json_words::missing_field(fields[i].key), Where::after);
      break;
    }
    case FrameKind::record_seq: {
      const auto& fields = frame.shape->fields;
      // Elements ran out at index i, so each field from there must be defaulted; a three-field
      // record given two elements whose last field is not defaulted fails reporting length 2.
      for (size_t i = frame.index; i < fields.size(); ++i)
        if (fields[i].presence != Presence::defaulted)
          return fail(json_words::invalid_length(i, frame.shape->length_expected), Where::after);
      break;
    }
    case FrameKind::variant:
      // An empty object names no variant and is refused.
      if (frame.index == 0)
        return fail(json_words::invalid_value(json_words::kFoundMap, json_words::kSingleKeyMap), Where::after);
      break;
    default: break;
  }
  return value_done();
}

// ---- Reading a parsed value ----

namespace detail {

namespace {

// The string is copied into the caller's buffer because the engine moves text out of Scalar::s
// while the parsed Json is const; any type not listed reads as null.
Scalar scalar_of(const Json& value, std::string& text) {
  Scalar s;
  switch (value.type()) {
    case Json::value_t::boolean: s.type = Scalar::Type::boolean; s.b = value.get<bool>(); break;
    case Json::value_t::number_unsigned: s.type = Scalar::Type::u64; s.u = value.get<uint64_t>(); break;
    case Json::value_t::number_integer: s = integer_scalar(value.get<int64_t>()); break;
    case Json::value_t::number_float: s.type = Scalar::Type::f64; s.d = value.get<double>(); break;
    case Json::value_t::string:
      text = value.get_ref<const std::string&>();
      s.type = Scalar::Type::string;
      s.s = &text;
      break;
    default: s.type = Scalar::Type::null; break;
  }
  return s;
}

// Walks the parsed value with an explicit stack of open containers instead of recursion, giving
// the engine start, then each member with its key first in objects, then end.
Status walk_value(const Json& value, const Shape& shape, void* target) {
  Engine engine(shape, target);
  struct Open {
    const Json* value;
    Json::const_iterator next;
  };
  std::vector<Open> open;
  std::string text;
  // Feeds one value: a scalar whole, a container's start (its members follow from the stack).
  auto feed = [&](const Json& v) -> bool {
    if (v.is_array() || v.is_object()) {
      if (!engine.start(v.is_array())) return false;
      if (engine.skipping()) return engine.end(v.is_array());  // passed over without a walk
      open.push_back(Open{&v, v.cbegin()});
      return true;
    }
    return engine.scalar(scalar_of(v, text));
  };
  bool good = feed(value);
  while (good && !open.empty()) {
    Open& top = open.back();
    if (top.next == top.value->cend()) {
      bool array = top.value->is_array();
      open.pop_back();
      good = engine.end(array);
      continue;
    }
    const Json& child = *top.next;
    if (top.value->is_object()) {
      // The key is taken and the iterator advanced before feeding the child, because feed may push
      // onto open and so invalidate the reference top.
      std::string key = top.next.key();
      ++top.next;
      if (!engine.key(key)) {
        good = false;
        break;
      }
    } else {
      ++top.next;
    }
    good = feed(child);
  }
  if (!good) return fail(engine.error().text);
  return {};
}

}  // namespace

Status read_value(const Json& value, const Shape& shape, void* target) {
  try {
    return walk_value(value, shape, target);
  } catch (const std::exception& e) {
    return fail(fmt::format("The JSON value could not be read: {}", e.what()));
  }
}

}  // namespace detail

}  // namespace json_read
