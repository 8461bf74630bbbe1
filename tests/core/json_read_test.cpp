/*
 * Tests a schema-driven JSON reader that fills structs, enums, numbers, lists, maps and tuples,
 * and reports exact error sentences with their line and column. Each schema is built once in a
 * function-local static and reused by every call. Most tests feed the same input three ways: as
 * text, as a byte source that yields one byte per call, and as an already parsed Json value. The
 * text and the stream must give identical results, and the parsed value must give the same
 * sentence without its position. The tests cover the object and array forms of records, number
 * ranges, enum names, the nesting limit, damaged input, real files and failing sources.
 */
#include "core/json_read.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/testing.h"

namespace {

namespace jr = json_read;

// Nested record read through inner_schema. `kind` is required and `text` may be absent or null.
struct Inner {
  std::string kind;
  std::optional<std::string> text;
};

// The member initializers are part of the tests: a defaulted key that is absent from an object
// keeps them, so `tags` reads back as {"preset"}. The seven fields are why array-form errors say
// "with 7 elements".
struct Sample {
  std::string name;
  uint16_t port = 0;
  std::optional<int32_t> pid;
  std::vector<std::string> tags{"preset"};
  bool on = false;
  std::optional<Inner> inner;
  Json extra;
};

// Built on the first call and returned by value on each later call.
jr::Schema<Inner> inner_schema() {
  static const auto schema = jr::record<Inner>("Inner", {
                                                            jr::required<&Inner::kind>("kind"),
                                                            jr::optional<&Inner::text>("text"),
                                                        });
  return schema;
}

// The order of this list is the array-form order. For example,
// ["a",2,7,["t"],true,["k","x"],{"e":1}] fills name, port, pid, tags, on, inner and extra in turn.
// `inner` reads its value through inner_schema().
jr::Schema<Sample> sample_schema() {
  static const auto schema = jr::record<Sample>("Sample", {
                                                              jr::required<&Sample::name>("name"),
                                                              jr::required<&Sample::port>("port"),
                                                              jr::optional<&Sample::pid>("pid"),
                                                              jr::defaulted<&Sample::tags>("tags"),
                                                              jr::defaulted<&Sample::on>("on"),
                                                              jr::defaulted<&Sample::inner>("inner", inner_schema()),
                                                              jr::defaulted<&Sample::extra>("extra"),
                                                          });
  return schema;
}

// Reads one byte per call, so that every refill path and position carry-over is used.
jr::ReadBytes byte_by_byte(const std::string& text) {
  // The position lives behind a shared_ptr because the lambda is not mutable, so a by-value
  // counter could not be advanced. The shared_ptr also lets every copy of the callable share one
  // position.
  auto at = std::make_shared<size_t>(0);
  return [text, at](char* buffer, size_t capacity) -> Result<size_t> {
    // Returning zero ends the input. The capacity check keeps a zero-length buffer from being
    // written.
    if (*at >= text.size() || capacity == 0) return size_t{0};
    buffer[0] = text[(*at)++];
    return size_t{1};
  };
}

// Maps a success to "(read)" so that a case which unexpectedly reads shows up as a string
// mismatch, and error() is never asked of a success.
std::string error_of(const Result<Sample>& r) { return r ? std::string("(read)") : r.error(); }

std::string without_position(const std::string& error) {
  size_t at = error.rfind(" at line ");
  return at == std::string::npos ? error : error.substr(0, at);
}

// One failing input and the full error sentence expected from the text and stream readers.
struct ErrorCase {
  std::string text;
  std::string error;
};

// Each case: the text, and the error with its position. The same text read from a byte stream
// must fail the same way; read as a parsed value (where it parses) without the position.
const ErrorCase kSampleErrors[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"  ", "EOF while parsing a value at line 1 column 2"},
    {R"({"name":"a","port":1}x)", "trailing characters at line 1 column 22"},
    {R"({"name":"a","port":1} {})", "trailing characters at line 1 column 23"},
    {R"({"name":null,"port":1})", "invalid type: null, expected a string at line 1 column 12"},
    {R"({"port":1})", "missing field `name` at line 1 column 10"},
    {R"({"name":"a"})", "missing field `port` at line 1 column 12"},
    {R"({"name":"a","port":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 24"},
    {R"({"name":"a","port":80.5})", "invalid type: floating point `80.5`, expected u16 at line 1 column 23"},
    {R"({"name":"a","port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 21"},
    {R"({"name":"a","port":"1"})", "invalid type: string \"1\", expected u16 at line 1 column 22"},
    {R"({"name":"a","port":[1]})", "invalid type: sequence, expected u16 at line 1 column 19"},
    {R"({"name":"a","port":{}})", "invalid type: map, expected u16 at line 1 column 19"},
    {R"({"name":"a","name":"b","port":1})", "duplicate field `name` at line 1 column 18"},
    {R"({"name":"a","port":1,"pid":3000000000})", "invalid value: integer `3000000000`, expected i32 at line 1 column 37"},
    {R"({"name":"a","port":1,"tags":null})", "invalid type: null, expected a sequence at line 1 column 32"},
    {R"({"name":"a","port":1,"tags":["x",2]})", "invalid type: integer `2`, expected a string at line 1 column 34"},
    {R"({"name":"a","port":1,"on":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 31"},
    {R"({"name":"a","port":1,"inner":{"text":"x"}})", "missing field `kind` at line 1 column 41"},
    {R"({"name":"a","port":1,"inner":[]})", "invalid length 0, expected struct Inner with 2 elements at line 1 column 31"},
    {R"({"name":"a","port":1,"inner":["k"]})", "invalid length 1, expected struct Inner with 2 elements at line 1 column 34"},
    {R"({"name":"a","port":1,"inner":"x"})", "invalid type: string \"x\", expected struct Inner at line 1 column 32"},
    {"{\n  \"name\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 11"},
    {"[\n\"a\",\n1,\nnull,\n[],\ntrue,\nnull,\n{},\n5]", "trailing characters at line 9 column 1"},
    {R"(["a"])", "invalid length 1, expected struct Sample with 7 elements at line 1 column 5"},
    {R"(["a",1])", "invalid length 2, expected struct Sample with 7 elements at line 1 column 7"},
    {R"(["a",1,null,[],true,null,{},[]])", "trailing characters at line 1 column 29"},
    {R"(5)", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
    {R"("s")", "invalid type: string \"s\", expected struct Sample at line 1 column 3"},
    // Syntax errors.
    {R"({"name":"a",})", "trailing comma at line 1 column 13"},
    {R"({"name" "a"})", "expected `:` at line 1 column 9"},
    {R"({"name":"a" "port":1})", "expected `,` or `}` at line 1 column 13"},
    {R"({"name":"a",5:1})", "key must be a string at line 1 column 13"},
    {R"({"name":})", "expected value at line 1 column 9"},
    {R"({"na)", "EOF while parsing a string at line 1 column 4"},
    {R"({)", "EOF while parsing an object at line 1 column 1"},
    {R"({"name")", "EOF while parsing an object at line 1 column 7"},
    {R"({"name":)", "EOF while parsing a value at line 1 column 8"},
    {R"({"name":"a")", "EOF while parsing an object at line 1 column 11"},
    {R"({"name":"a",)", "EOF while parsing a value at line 1 column 12"},
    {R"({"name":tru)", "EOF while parsing a value at line 1 column 11"},
    {R"({"name":nul,"port":1})", "expected ident at line 1 column 12"},
    {R"({"name":x})", "expected value at line 1 column 9"},
    {R"({"name":"a\x"})", "invalid escape at line 1 column 12"},
    {"{\"name\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
    {R"({"name":"a","port":1,"extra":1e400})", "number out of range at line 1 column 34"},
};

// Each case is read as text, as a one-byte-at-a-time stream and, where possible, as a parsed Json
// value.
TEST(JsonRead, RecordErrorsFromTextStreamAndValue) {
  for (const auto& c : kSampleErrors) {
    // Prints the input text with any failure inside this iteration.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of(jr::read_text(c.text, sample_schema())), c.error);
    EXPECT_EQ(error_of(jr::read_bytes(byte_by_byte(c.text), sample_schema())), c.error);
    // Texts that parse (and whose objects have no repeated key) fail the same way as values.
    Json parsed = Json::parse(c.text, nullptr, false);
    // parse with exceptions off returns a discarded value for text it rejects, so syntax-error
    // cases are skipped. Duplicate-key cases are skipped because a parsed object keeps each key
    // once, which hides the repetition.
    if (!parsed.is_discarded() && c.error.find("duplicate") == std::string::npos) {
      // A parsed value has no text positions, so only the sentence before " at line" is compared.
      EXPECT_EQ(error_of(jr::read_value(parsed, sample_schema())), without_position(c.error));
    }
  }
}

// Checks successful reads of every Sample member from all three sources.
TEST(JsonRead, RecordValuesFromObjectAndArrayForms) {
  // An empty inner_kind means `inner` must be absent. `extra` is compared as its serialized text,
  // which is "null" when the key was absent.
  struct Case {
    std::string text;
    std::string name;
    uint16_t port;
    std::optional<int32_t> pid;
    std::vector<std::string> tags;
    bool on;
    std::optional<std::string> inner_kind;
    std::optional<std::string> inner_text;
    std::string extra;
  };
  // The cases mix key orders, escapes, explicit nulls for optional members, unknown and misspelled
  // keys such as "Name", and a skipped key repeated twice. In array form, ["a",2,null] is enough
  // because only name, port and pid need positions. By contrast, ["a",1] fails with "invalid
  // length 2".
  const Case cases[] = {
      // Absent defaulted keys keep the member's initial value; unknown keys are passed over at any depth.
      {R"({"name":"a","port":1})", "a", 1, {}, {"preset"}, false, {}, {}, "null"},
      {R"( {"port":65535,"name":"é\"\\"} )", "é\"\\", 65535, {}, {"preset"}, false, {}, {}, "null"},
      {R"({"name":"a","port":1,"pid":-2147483648,"tags":[],"on":true,"inner":null,"extra":[1,{"k":null}]})", "a", 1,
       -2147483648, {}, true, {}, {}, R"([1,{"k":null}])"},
      {R"({"name":"a","port":1,"pid":null,"inner":{"kind":"k","text":null,"zz":1}})", "a", 1, {}, {"preset"}, false, "k",
       {}, "null"},
      {R"({"Name":"x","name":"a","port":1,"skip":{"deep":[[[{"x":[]}]]]},"skip":2})", "a", 1, {}, {"preset"}, false,
       {}, {}, "null"},
      // Array form: positions in declared order; missing defaulted keys take their defaults.
      {R"(["a",2,null])", "a", 2, {}, {"preset"}, false, {}, {}, "null"},
      {R"(["a",2,7,["t"],true,["k","x"],{"e":1}])", "a", 2, 7, {"t"}, true, "k", "x", R"({"e":1})"},
      {"\n[\"a\",\r\n 2 ,\t5 ]\n", "a", 2, 5, {"preset"}, false, {}, {}, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Source 0 reads text, 1 reads the byte stream and 2 reads a value parsed by nlohmann. Every
    // source must give the same fields.
    for (int source = 0; source < 3; ++source) {
      Result<Sample> r = source == 0   ? jr::read_text(c.text, sample_schema())
                         : source == 1 ? jr::read_bytes(byte_by_byte(c.text), sample_schema())
                                       : jr::read_value(Json::parse(c.text), sample_schema());
      // ASSERT returns from the whole test on a failed read, so the member checks below never
      // touch a missing value.
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->name, c.name);
      EXPECT_EQ(r->port, c.port);
      EXPECT_EQ(r->pid, c.pid);
      EXPECT_EQ(r->tags, c.tags);
      EXPECT_EQ(r->on, c.on);
      // Presence is compared first so that `inner` is dereferenced only when it was read.
      EXPECT_EQ(r->inner.has_value(), c.inner_kind.has_value());
      if (r->inner) {
        EXPECT_EQ(r->inner->kind, *c.inner_kind);
        EXPECT_EQ(r->inner->text, c.inner_text);
      }
      // json_text serializes `extra`, so nested structure such as [1,{"k":null}] is compared
      // exactly.
      EXPECT_EQ(json_text(r->extra), c.extra);
    }
  }
}

// Checks the range and kind rules of each numeric schema through text reads.
TEST(JsonRead, NumberKinds) {
  struct Case {
    std::string text;
    std::function<std::string(const std::string&)> read;
    std::string result;
  };
  // `as` turns a schema into a text-to-string reader. The `if constexpr` sends doubles through
  // fmt, which prints the shortest form ("7", "-2.5"), while std::to_string would give "7.000000".
  // Integers still go through to_string.
  auto as = [](auto schema) {
    return [schema](const std::string& text) -> std::string {
      auto r = jr::read_text(text, schema);
      if (!r) return r.error();
      if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, double>) return fmt::format("{}", *r);
      else return std::to_string(*r);
    };
  };
  // The rejected values lie just past each type's limit: 2^64 for u64, 2^32 for u32, 256 for u8
  // and 2^63 for i64. The literal 2^64 and exponent forms such as "1e3" are reported as floating
  // point even when their value is whole. The column is the one after the token, as in "-1" giving
  // column 2.
  const Case cases[] = {
      {"18446744073709551615", as(jr::u64()), "18446744073709551615"},
      {"18446744073709551616", as(jr::u64()),
       "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 20"},
      {"-1", as(jr::u64()), "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"1.5", as(jr::u64()), "invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
      {"1e3", as(jr::u64()), "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
      {"4294967295", as(jr::u32()), "4294967295"},
      {"4294967296", as(jr::u32()), "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"256", as(jr::u8()), "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {"-2147483649", as(jr::i32()), "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
      {"2147483647", as(jr::i32()), "2147483647"},
      {"-9223372036854775808", as(jr::i64()), "-9223372036854775808"},
      {"9223372036854775808", as(jr::i64()), "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"7", as(jr::f64()), "7"},
      {"-0.25e1", as(jr::f64()), "-2.5"},
      {"true", as(jr::f64()), "invalid type: boolean `true`, expected f64 at line 1 column 4"},
      {"12 ", as(jr::u64()), "12"},
      {"12x", as(jr::u64()), "trailing characters at line 1 column 3"},
      {"12\n,", as(jr::u64()), "trailing characters at line 2 column 1"},
      {"[1,]", as(jr::u64()), "invalid type: sequence, expected u64 at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.read(c.text), c.result);
  }
}

// Checks syntax errors inside a list of u64, and that the byte stream reports each one at the same
// place as the text.
TEST(JsonRead, SyntaxErrorsOfLists) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The strings holding a NUL are built with an explicit length, because a plain literal would end
  // at the NUL and drop the bytes after it.
  const Case cases[] = {
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[,1]", "expected value at line 1 column 2"},
      {"]", "expected value at line 1 column 1"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1]\n\n  ]", "trailing characters at line 3 column 3"},
      {std::string("[1]\0", 4), "trailing characters at line 1 column 4"},
      {std::string("[1,\0]", 5), "expected value at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(jr::read_text(c.text, jr::list_of(jr::u64())).error(), c.error);
    EXPECT_EQ(jr::read_bytes(byte_by_byte(c.text), jr::list_of(jr::u64())).error(), c.error);
  }
  // The surrogate and invalid UTF-8 checks use text reads only.
  EXPECT_EQ(jr::read_text(R"(["\ud800"])", jr::list_of(jr::text())).error(),
            "lone leading surrogate in hex escape at line 1 column 9");
  EXPECT_EQ(jr::read_text("[\"\xff\"]", jr::list_of(jr::text())).error(), "invalid unicode code point at line 1 column 3");
}

// Damages a text that reads cleanly and compares the text and stream outcomes for every damaged
// version.
TEST(JsonRead, DamagedTextsFailCleanlyAndAlikeFromTextAndStream) {
  // Every cut and every one-byte change of a sound text gives a result, the same one from a
  // text and from a byte stream, and never a read past the end.
  const std::string sound =
      "{\"name\":\"n\\u00e9\\\"\",\"port\":8080,\"pid\":-7,\"tags\":[\"a\",\"b\"],\"on\":true,\n"
      "\"inner\":[\"k\",null],\"extra\":{\"x\":[1.5e3,false,null,{}]},\"skip\":[[{\"q\":\"\\t\"}]]}";
  // The undamaged text must read first, or the failures below would say nothing. On failure, the
  // message reads the text again to show its error.
  ASSERT_TRUE(jr::read_text(sound, sample_schema())) << jr::read_text(sound, sample_schema()).error();
  // The replacements cover structural characters, a digit, a sign, the first letter of `null`,
  // whitespace, a NUL byte and a lone UTF-8 continuation byte.
  const char replacements[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '1', '-', 'n', ' ', '\n', '\0', '\x80'};
  // Only the outcomes are compared: both sources must succeed, or both must fail with the same
  // sentence.
  auto same = [](const std::string& text) {
    auto a = jr::read_text(text, sample_schema());
    auto b = jr::read_bytes(byte_by_byte(text), sample_schema());
    EXPECT_EQ(error_of(a), error_of(b)) << text;
  };
  // Every prefix shorter than the whole text lacks at least the final closing brace, so each one
  // must fail. The prefixes run from the empty text up to one byte short.
  for (size_t cut = 0; cut < sound.size(); ++cut) {
    auto r = jr::read_text(std::string_view(sound).substr(0, cut), sample_schema());
    EXPECT_FALSE(r) << cut;
    same(sound.substr(0, cut));
  }
  // Each position gets each replacement. That is the text's length times 15 damaged texts, each
  // read twice.
  for (size_t at = 0; at < sound.size(); ++at) {
    for (char c : replacements) {
      std::string damaged = sound;
      damaged[at] = c;
      same(damaged);
    }
  }
}

// The declaration order matches the names given to color_schema and the names array in the test
// below.
enum class Color { red, green, blue };

// Names are given in enum order, so "red" reads as Color::red, whose value is 0.
jr::Schema<Color> color_schema() {
  static const auto schema = jr::variants<Color>("Color", {"red", "green", "blue"});
  return schema;
}

// A variant is accepted either as a bare string or as an object with exactly one key whose value
// is null. Names match case-sensitively and exactly, with no trimming.
TEST(JsonRead, Enumerations) {
  struct Case {
    std::string text;
    std::string result;  // the name read, or the error
  };
  const Case cases[] = {
      {R"("green")", "green"},
      {R"({"blue":null})", "blue"},
      {R"( { "red" : null } )", "red"},
      {R"("Red")", "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 5"},
      {R"("red ")", "unknown variant `red `, expected one of `red`, `green`, `blue` at line 1 column 6"},
      {R"({"x":null})", "unknown variant `x`, expected one of `red`, `green`, `blue` at line 1 column 4"},
      {R"(1)", "invalid type: integer `1`, expected enum Color at line 1 column 1"},
      {R"(null)", "invalid type: null, expected enum Color at line 1 column 4"},
      {R"([])", "invalid type: sequence, expected enum Color at line 1 column 0"},
      {R"({})", "invalid value: map, expected map with a single key at line 1 column 2"},
      {R"({"red":1})", "invalid type: integer `1`, expected unit at line 1 column 8"},
      {R"({"red":[]})", "invalid type: sequence, expected unit at line 1 column 7"},
      {R"({"red":null,"blue":null})", "invalid value: map, expected map with a single key at line 1 column 18"},
  };
  const char* names[] = {"red", "green", "blue"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = jr::read_text(c.text, color_schema());
    // Turns a read value back into its name by indexing with the enum's value, so one string
    // compares both outcomes.
    EXPECT_EQ(r ? std::string(names[static_cast<int>(*r)]) : r.error(), c.result);
    // The parsed-value read must fail or succeed alike, with the position removed.
    auto v = jr::read_value(Json::parse(c.text), color_schema());
    EXPECT_EQ(v ? std::string(names[static_cast<int>(*v)]) : v.error(), without_position(c.result));
  }
}

// Target of a tuple schema: two values read by position only.
struct Identity {
  uint64_t volume = 0;
  std::string id;
};

// Target of a record that refuses unknown keys. `b` is optional, which in array form still needs a
// position.
struct Strict {
  uint64_t a = 0;
  std::optional<std::string> b;
};

// Checks tuples, maps, and records that reject keys they do not declare.
TEST(JsonRead, TablesTuplesAndRefusedKeys) {
  // The keys are empty because a tuple is read only from an array. {"volume":5} is rejected as a
  // map.
  static const auto tuple = jr::tuple<Identity>({jr::required<&Identity::volume>(""), jr::required<&Identity::id>("")});
  struct Case {
    std::string text;
    std::string result;
  };
  // Formats a read as "volume:id" so that success and error compare as one string.
  auto tuple_text = [&](const std::string& text) -> std::string {
    auto r = jr::read_text(text, tuple);
    return r ? fmt::format("{}:{}", r->volume, r->id) : r.error();
  };
  const Case tuples[] = {
      {R"([5,"0a"])", "5:0a"},
      {R"([5])", "invalid length 1, expected a tuple of size 2 at line 1 column 3"},
      {R"([5,"0a",1])", "trailing characters at line 1 column 9"},
      {R"({"volume":5})", "invalid type: map, expected a tuple of size 2 at line 1 column 0"},
  };
  for (const auto& c : tuples) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tuple_text(c.text), c.result);
  }

  // The repeated key "b" ends with its last value, 3, and the map holds its keys in sorted order.
  auto table = jr::read_text(R"({"b":2,"a":1,"b":3})", jr::map_of(jr::u64()));
  ASSERT_TRUE(table);
  EXPECT_EQ(*table, (std::map<std::string, uint64_t>{{"a", 1}, {"b", 3}}));
  EXPECT_EQ(jr::read_text("[]", jr::map_of(jr::u64())).error(), "invalid type: sequence, expected a map at line 1 column 0");
  EXPECT_EQ(jr::read_text(R"({"a":-1})", jr::map_of(jr::u64())).error(),
            "invalid value: integer `-1`, expected u64 at line 1 column 7");

  // refuse_unknown turns an unknown key from something skipped into an error that lists the
  // declared keys.
  static const auto strict = jr::record<Strict>(
      "Strict", {jr::required<&Strict::a>("a"), jr::optional<&Strict::b>("b")}, {.refuse_unknown = true});
  EXPECT_EQ(jr::read_text(R"({"a":1,"c":2})", strict).error(), "unknown field `c`, expected `a` or `b` at line 1 column 10");
  EXPECT_EQ(jr::read_value(Json::parse(R"({"c":2})"), strict).error(), "unknown field `c`, expected `a` or `b`");
  // An optional key is optional only in the object form: its array position must be there.
  EXPECT_TRUE(jr::read_text(R"({"a":1})", strict));
  // Only one of the two positions is given, so the read fails even though `b` is optional.
  EXPECT_EQ(jr::read_text(R"([1])", strict).error(), "invalid length 1, expected struct Strict with 2 elements at line 1 column 3");
  // A null in `b`'s position reads as an empty `b`.
  auto with_null = jr::read_text(R"([1,null])", strict);
  ASSERT_TRUE(with_null);
  EXPECT_FALSE(with_null->b);
}

// Gives depth opening brackets and then depth closing ones, so nested(2) is "[[]]".
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Checks that the nesting limit applies to values that are read and not to values that are
// skipped.
TEST(JsonRead, NestingLimitCountsReadValuesOnly) {
  // The top value is level 1; the 128th level fails where its bracket stands.
  EXPECT_TRUE(jr::read_text(nested(127), jr::any()));
  // The error points at the 128th opening bracket, column 128.
  EXPECT_EQ(jr::read_text(nested(128), jr::any()).error(), "recursion limit exceeded at line 1 column 128");
  // nlohmann parses 300 levels, but the reader still applies its own limit to the value.
  EXPECT_EQ(jr::read_value(Json::parse(nested(300)), jr::any()).error(), "recursion limit exceeded");
  // Inside a record the record's own object counts.
  const std::string base = R"({"name":"a","port":1,)";
  // The record's object is level 1, so 126 brackets reach level 127 and read. With 127 brackets,
  // the failing bracket sits at 21 characters of base plus 8 of `"extra":` plus 127, which is
  // column 156.
  EXPECT_TRUE(jr::read_text(base + R"("extra":)" + nested(126) + "}", sample_schema()));
  EXPECT_EQ(jr::read_text(base + R"("extra":)" + nested(127) + "}", sample_schema()).error(),
            "recursion limit exceeded at line 1 column 156");
  // A skipped value is passed over at any depth, from text and from a parsed value.
  const std::string skipped = base + R"("skipped":)" + nested(5000) + "}";
  EXPECT_TRUE(jr::read_text(skipped, sample_schema()));
  EXPECT_TRUE(jr::read_value(Json::parse(skipped), sample_schema()));
}

// Reads a large record from a real file and checks that a failing source's error is passed
// through.
TEST(JsonRead, StreamsFromRealFilesAndReadFailures) {
  testing_support::TempDir dir;
  std::string big = R"({"name":"big","port":8080,"tags":[)";
  // Builds 20000 tags so the file needs many reads, and every tag after the first is preceded by a
  // comma.
  for (int i = 0; i < 20000; ++i) big += fmt::format("{}\"tag-{}\"", i ? "," : "", i);
  big += "]}\n";
  testing_support::write_file(dir / "big.json", big);
  std::ifstream file(dir / "big.json", std::ios::binary);
  auto r = jr::read_stream(file, sample_schema());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->tags.size(), 20000u);
  EXPECT_EQ(r->tags.back(), "tag-19999");

  // An error past the first buffer still gets its line and column.
  testing_support::write_file(dir / "bad.json", "\n" + big.substr(0, big.size() - 3) + ",7]}");
  std::ifstream bad(dir / "bad.json", std::ios::binary);
  EXPECT_EQ(jr::read_stream(bad, sample_schema()).error(),
            fmt::format("invalid type: integer `7`, expected a string at line 2 column {}", big.size() - 3 + 2));

  // A failing source ends the read with its own sentence.
  int calls = 0;
  // The first call delivers an unfinished object and every later call fails, so the read stops
  // with the source's own message.
  jr::ReadBytes failing = [&calls](char* buffer, size_t) -> Result<size_t> {
    if (calls++ == 0) {
      std::memcpy(buffer, "{\"na", 4);
      return size_t{4};
    }
    return fail("The disk went away.");
  };
  // The source's sentence is returned as it stands, with no position added.
  EXPECT_EQ(jr::read_bytes(failing, sample_schema()).error(), "The disk went away.");
}

// The same checks apply to Json values built in code and handed to the callable from jr::check.
TEST(JsonRead, RecordChecksForCommandArguments) {
  // The same rules hold for values that never were text.
  auto check = jr::check(sample_schema());
  EXPECT_TRUE(check(Json::parse(R"({"name":"a","port":2})")));
  EXPECT_EQ(check(Json::parse(R"({"name":"a"})")).error(), "missing field `port`");
  // A value built in code may hold non-negative numbers as signed integers.
  Json built = Json::object();
  built["name"] = "a";
  built["port"] = int64_t{80};
  built["pid"] = int64_t{-5};
  auto r = jr::read_value(built, sample_schema());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->port, 80);
  EXPECT_EQ(r->pid, -5);
}

}  // namespace
