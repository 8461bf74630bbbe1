// Strict readers of JSON records. A record is described once as a schema (its name, and per key
// the member it fills, its kind and what its absence means); the same schema then reads the record
// from JSON text (errors carry " at line L column C"), from a byte stream, or from a JSON value
// that is already parsed (command arguments; errors carry no position).
//
//   struct Resume { std::string project_id; ...; std::optional<std::string> url; };
//   json_read::Schema<Resume> resume_schema() {
//     static const auto schema = json_read::record<Resume>("Resume", {
//         json_read::required<&Resume::project_id>("project_id"),
//         ...
//         json_read::defaulted<&Resume::url>("url"),
//     });
//     return schema;
//   }
//   Result<std::vector<Resume>> r = json_read::read_text(text, json_read::list_of(resume_schema()));
//
// Rules of every read:
// - A record is a JSON object whose keys are matched exactly, or a JSON array of its values in
//   declared key order. Unknown keys are skipped with their values (at any depth) unless the record
//   refuses them; a known key given twice fails ("duplicate field `id`").
// - required: the key must be there ("missing field `id`"). optional (a std::optional member): the
//   key may be absent or null. defaulted: the key may be absent and the member keeps the value it
//   was constructed with; null is accepted only where the member is a std::optional.
// - Array form: a shorter array gives the remaining defaulted keys their defaults and fails at the
//   first other key ("invalid length 1, expected struct Block with 2 elements"); a longer one fails
//   with "trailing characters".
// - Integers refuse fractions and values outside their range; f64 takes any number. Nesting deeper
//   than 127 arrays and objects fails with "recursion limit exceeded" (skipped values excepted).
// - Enumerations read a JSON string, or an object whose one key is the name with the value null.
// - Texts: one value, surrounded by white space only ("trailing characters" otherwise).
// The error sentences use the words of core/json_words.h.
//
// Schemas are built once (keep them in function-local statics): each builder call makes a
// descriptor that lives until the program ends. Readers keep no state; any thread may run them.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace json_read {

struct Shape;  // the type-erased descriptor behind a schema

// A schema that reads values of type T.
template <class T>
struct Schema {
  const Shape* shape = nullptr;
};

enum class Presence : uint8_t { required, optional, defaulted };

namespace detail {
using SlotFn = void* (*)(void* owner);
using ClearFn = void (*)(void* owner);
struct FieldSpec {
  std::string_view key;
  Presence presence = Presence::required;
  bool nullable = false;  // the member is a std::optional: null reads as none
  const Shape* shape = nullptr;
  SlotFn slot = nullptr;    // the member's inner value, emplaced and reset
  ClearFn clear = nullptr;  // sets a nullable member to none
};

const Shape* list_shape(const Shape* element, void* (*push)(void* list));
const Shape* map_shape(const Shape* value, void* (*put)(void* map, std::string&& key));
const Shape* record_shape(std::string_view name, std::vector<FieldSpec> fields, bool refuse_unknown, bool tuple);
const Shape* variant_shape(std::string_view name, std::initializer_list<std::string_view> names,
                           void (*set)(void* target, size_t index));

template <class M>
struct member_of;
template <class C, class T>
struct member_of<T C::*> {
  using owner = C;
  using type = T;
};
template <class T>
struct optional_of {
  static constexpr bool value = false;
  using inner = T;
};
template <class T>
struct optional_of<std::optional<T>> {
  static constexpr bool value = true;
  using inner = T;
};

template <class T>
struct list_traits : std::false_type {};
template <class T>
struct list_traits<std::vector<T>> : std::true_type {
  using element = T;
};
template <class T>
struct map_traits : std::false_type {};
template <class T>
struct map_traits<std::map<std::string, T>> : std::true_type {
  using element = T;
};

template <auto M>
void* member_slot(void* owner) {
  using Traits = member_of<decltype(M)>;
  auto& member = static_cast<typename Traits::owner*>(owner)->*M;
  if constexpr (optional_of<typename Traits::type>::value) {
    return &member.emplace();
  } else {
    member = typename Traits::type{};
    return &member;
  }
}
template <auto M>
void member_clear(void* owner) {
  using Traits = member_of<decltype(M)>;
  if constexpr (optional_of<typename Traits::type>::value) (static_cast<typename Traits::owner*>(owner)->*M).reset();
}
}  // namespace detail

// Scalar schemas.
Schema<std::string> text();
Schema<std::filesystem::path> path();  // a JSON string kept as a file-system path
Schema<bool> boolean();
Schema<uint8_t> u8();
Schema<uint16_t> u16();
Schema<uint32_t> u32();
Schema<uint64_t> u64();
Schema<int32_t> i32();
Schema<int64_t> i64();
Schema<double> f64();
Schema<Json> any();  // any JSON value, kept as it is

template <class T>
Schema<std::vector<T>> list_of(Schema<T> element) {
  return {detail::list_shape(element.shape, [](void* list) -> void* {
    return &static_cast<std::vector<T>*>(list)->emplace_back();
  })};
}

// A JSON object read as a table: every key is kept; a key given twice keeps its later value.
template <class T>
Schema<std::map<std::string, T>> map_of(Schema<T> value) {
  return {detail::map_shape(value.shape, [](void* map, std::string&& key) -> void* {
    auto& slot = (*static_cast<std::map<std::string, T>*>(map))[std::move(key)];
    slot = T{};
    return &slot;
  })};
}

// An enumeration whose values are 0, 1, 2, ... in the order of its names.
template <class E>
Schema<E> variants(std::string_view name, std::initializer_list<std::string_view> names) {
  return {detail::variant_shape(name, names, [](void* target, size_t index) {
    *static_cast<E*>(target) = static_cast<E>(index);
  })};
}

// The schema a member of type T gets when none is named: scalars, Json, path, lists and tables
// of those. Records need their own schema passed in.
template <class T>
Schema<T> schema_for() {
  if constexpr (std::is_same_v<T, std::string>) return text();
  else if constexpr (std::is_same_v<T, std::filesystem::path>) return path();
  else if constexpr (std::is_same_v<T, bool>) return boolean();
  else if constexpr (std::is_same_v<T, uint8_t>) return u8();
  else if constexpr (std::is_same_v<T, uint16_t>) return u16();
  else if constexpr (std::is_same_v<T, uint32_t>) return u32();
  else if constexpr (std::is_same_v<T, uint64_t>) return u64();
  else if constexpr (std::is_same_v<T, int32_t>) return i32();
  else if constexpr (std::is_same_v<T, int64_t>) return i64();
  else if constexpr (std::is_same_v<T, double>) return f64();
  else if constexpr (std::is_same_v<T, Json>) return any();
  else if constexpr (detail::list_traits<T>::value) {
    static const auto schema = list_of(schema_for<typename detail::list_traits<T>::element>());
    return schema;
  } else if constexpr (detail::map_traits<T>::value) {
    static const auto schema = map_of(schema_for<typename detail::map_traits<T>::element>());
    return schema;
  } else {
    static_assert(sizeof(T) == 0, "pass the schema of this member explicitly");
  }
}

// One key of a record of type Owner.
template <class Owner>
struct Field {
  detail::FieldSpec spec;
};

namespace detail {
template <auto M, class Inner>
Field<typename member_of<decltype(M)>::owner> field(std::string_view key, Presence presence, Schema<Inner> schema) {
  using Type = typename member_of<decltype(M)>::type;
  constexpr bool nullable = optional_of<Type>::value;
  static_assert(std::is_same_v<typename optional_of<Type>::inner, Inner>, "the schema must read the member's type");
  return {FieldSpec{key, presence, nullable, schema.shape, &member_slot<M>, &member_clear<M>}};
}
template <auto M>
using inner_of = typename optional_of<typename member_of<decltype(M)>::type>::inner;
}  // namespace detail

// The key must be present. The member is not a std::optional.
template <auto M, class Inner = detail::inner_of<M>>
auto required(std::string_view key, Schema<Inner> schema = schema_for<Inner>()) {
  static_assert(!detail::optional_of<typename detail::member_of<decltype(M)>::type>::value,
                "a required key fills a plain member");
  return detail::field<M>(key, Presence::required, schema);
}
// The key may be absent or null; the member is a std::optional.
template <auto M, class Inner = detail::inner_of<M>>
auto optional(std::string_view key, Schema<Inner> schema = schema_for<Inner>()) {
  static_assert(detail::optional_of<typename detail::member_of<decltype(M)>::type>::value,
                "an optional key fills a std::optional member");
  return detail::field<M>(key, Presence::optional, schema);
}
// The key may be absent: the member keeps its initial value (a std::optional member also reads
// null as none).
template <auto M, class Inner = detail::inner_of<M>>
auto defaulted(std::string_view key, Schema<Inner> schema = schema_for<Inner>()) {
  return detail::field<M>(key, Presence::defaulted, schema);
}

struct RecordRules {
  bool refuse_unknown = false;  // an unknown key fails: "unknown field `x`, expected one of ..."
};

// A record named `name` in error texts ("struct Name"), with its keys in declared order (at most 64).
template <class T>
Schema<T> record(std::string_view name, std::initializer_list<Field<T>> fields, RecordRules rules = {}) {
  std::vector<detail::FieldSpec> specs;
  for (const auto& f : fields) specs.push_back(f.spec);
  return {detail::record_shape(name, std::move(specs), rules.refuse_unknown, false)};
}

// A fixed-length JSON array of values of different kinds read into a struct ("a tuple of size 2").
// Keys are unused; pass empty names.
template <class T>
Schema<T> tuple(std::initializer_list<Field<T>> fields) {
  std::vector<detail::FieldSpec> specs;
  for (const auto& f : fields) specs.push_back(f.spec);
  return {detail::record_shape("", std::move(specs), false, true)};
}

// Gives up to `capacity` bytes into `buffer` and returns their number: 0 at the end of the stream,
// or an error sentence, which the read passes on as it stands.
using ReadBytes = std::function<Result<size_t>(char* buffer, size_t capacity)>;

namespace detail {
Status read_text(std::string_view text, const Shape& shape, void* target);
Status read_bytes(const ReadBytes& source, const Shape& shape, void* target);
Status read_value(const Json& value, const Shape& shape, void* target);
ReadBytes stream_source(std::istream& in);
}  // namespace detail

// Reads one value from a whole JSON text.
template <class T>
Result<T> read_text(std::string_view text, Schema<T> schema) {
  T value{};
  Status status = detail::read_text(text, *schema.shape, &value);
  if (!status) return std::unexpected(std::move(status).error());
  return value;
}

// Reads one value from a stream of a JSON text's bytes, in buffered chunks.
template <class T>
Result<T> read_bytes(const ReadBytes& source, Schema<T> schema) {
  T value{};
  Status status = detail::read_bytes(source, *schema.shape, &value);
  if (!status) return std::unexpected(std::move(status).error());
  return value;
}
template <class T>
Result<T> read_stream(std::istream& in, Schema<T> schema) {
  return read_bytes(detail::stream_source(in), schema);
}

// Reads one value from a parsed JSON value (errors carry no position).
template <class T>
Result<T> read_value(const Json& json, Schema<T> schema) {
  T value{};
  Status status = detail::read_value(json, *schema.shape, &value);
  if (!status) return std::unexpected(std::move(status).error());
  return value;
}

// A check of a parsed value against a schema, for record arguments of commands.
template <class T>
std::function<Status(const Json&)> check(Schema<T> schema) {
  return [schema](const Json& json) -> Status {
    Result<T> read = read_value(json, schema);
    if (!read) return std::unexpected(std::move(read).error());
    return {};
  };
}

}  // namespace json_read
