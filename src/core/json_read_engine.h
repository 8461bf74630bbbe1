// Inside the strict readers: the descriptors behind schemas and the engine that reads one value
// from a sequence of parse events (from the text reader or from a walk over a parsed value).
// Only the json_read*.cpp files include this.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_read.h"

namespace json_read {

enum class Kind : uint8_t { text, boolean, unsigned_int, signed_int, f64, any, list, map, record, variant };

struct FieldInfo {
  std::string key;
  Presence presence = Presence::required;
  bool nullable = false;
  const Shape* shape = nullptr;
  detail::SlotFn slot = nullptr;
  detail::ClearFn clear = nullptr;
};

struct Shape {
  Kind kind = Kind::text;
  std::string expected;  // the expected word: "a string", "u16", "struct Resume", "a sequence", ...
  // text
  void (*set_text)(void* target, std::string&& text) = nullptr;
  // integers
  uint64_t max_unsigned = 0;
  int64_t min_signed = 0;
  int64_t max_signed = 0;
  void (*set_unsigned)(void* target, uint64_t n) = nullptr;
  void (*set_signed)(void* target, int64_t n) = nullptr;
  // list and map
  const Shape* element = nullptr;
  void* (*push)(void* list) = nullptr;
  void* (*put)(void* map, std::string&& key) = nullptr;
  // record (and tuple)
  std::vector<FieldInfo> fields;
  std::string length_expected;  // "struct Resume with 5 elements", "a tuple of size 2"
  bool refuse_unknown = false;
  bool tuple = false;  // array form only
  // record keys (for the unknown-field text) or enumeration names
  std::vector<std::string> names;
  std::vector<std::string_view> name_views;
  void (*set_index)(void* target, size_t index) = nullptr;
};

// Where an error's position lies, for readers of text.
enum class Where : uint8_t {
  after,        // just after the token that was read last
  before,       // just before it (an array or object that was not wanted)
  token_start,  // at the first character of the token that was read last
};

struct ReadError {
  std::string text;
  Where where = Where::after;
};

struct Scalar {
  enum class Type : uint8_t { null, boolean, u64, i64, f64, string } type = Type::null;
  bool b = false;
  uint64_t u = 0;
  int64_t i = 0;
  double d = 0;
  std::string* s = nullptr;  // moved from by the engine
};

// A whole number: u64 when it is not negative, so that both readers hand the engine one form.
inline Scalar integer_scalar(int64_t n) {
  Scalar s;
  if (n >= 0) {
    s.type = Scalar::Type::u64;
    s.u = static_cast<uint64_t>(n);
  } else {
    s.type = Scalar::Type::i64;
    s.i = n;
  }
  return s;
}

inline constexpr size_t kMaxDepth = 128;

class Engine {
 public:
  Engine(const Shape& shape, void* target);

  // Each gives false after an error (then error() tells it) and must not be called again.
  bool scalar(const Scalar& value);
  bool start(bool array);
  bool key(std::string& key);
  bool end(bool array);

  bool done() const { return done_; }
  // True while a skipped value is being passed over.
  bool skipping() const { return mode_ == Mode::skip; }
  const ReadError& error() const { return error_; }

 private:
  enum class FrameKind : uint8_t { root, record_map, record_seq, list, map, variant };
  struct Slot {
    enum class Mode : uint8_t { none, skip, direct, field, unit } mode = Mode::none;
    const Shape* shape = nullptr;
    void* target = nullptr;  // direct: the value; field: the record that owns it
    const FieldInfo* field = nullptr;
  };
  struct Frame {
    FrameKind kind = FrameKind::root;
    const Shape* shape = nullptr;
    void* target = nullptr;
    Slot next;          // root, record_map, map, variant: where the next value goes
    uint64_t seen = 0;  // record_map: one bit per key
    size_t index = 0;   // record_seq: next position; variant: keys seen
  };
  enum class Mode : uint8_t { normal, skip, any };

  bool fail(std::string text, Where where);
  bool next_slot(Slot& out);
  bool value_done();
  bool enter();
  bool store(const Shape& shape, void* target, const Scalar& value);
  Json* any_add(Json value);

  std::vector<Frame> frames_;
  Mode mode_ = Mode::normal;
  size_t depth_ = 0;       // arrays and objects open, skipped ones not counted
  size_t skip_depth_ = 0;  // open containers of the skipped value
  std::vector<Json*> any_stack_;
  std::string any_key_;
  bool done_ = false;
  ReadError error_;
};

std::string found_word(const Scalar& value);

}  // namespace json_read
