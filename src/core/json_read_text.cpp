// Reading JSON text: nlohmann's SAX parser fed through a counting input. The parser tells its
// callbacks no positions and words syntax errors its own way, so the input counts lines and
// columns and follows token starts itself, and the errors are worded here.
#include <fmt/format.h>

#include <iterator>
#include <nlohmann/json.hpp>

#include "core/json_read.h"
#include "core/json_read_engine.h"
#include "core/json_words.h"

namespace json_read {

namespace {

struct Pos {
  uint64_t line = 1;
  uint64_t column = 0;  // bytes of the line consumed so far: the column of the last byte consumed
};

bool json_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool structural(unsigned char c) {
  return c == '[' || c == ']' || c == '{' || c == '}' || c == ':' || c == ',';
}

// The bytes of one text, from memory or pulled from a source in chunks, with positions.
struct Input {
  const char* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  const ReadBytes* source = nullptr;
  std::vector<char> buffer;
  std::string read_error;
  bool at_end = false;

  Pos cur;
  Pos prev;  // before the last byte consumed
  Pos token_start;
  Pos prev_token_start;
  unsigned char token_first = 0;  // the first byte of the token that started last
  unsigned char prev_token_first = 0;
  bool last_byte_started_token = false;
  enum class Lex : uint8_t { out, literal, string, escape } lex = Lex::out;

  bool more() {
    if (at < size) return true;
    if (at_end) return false;
    if (source == nullptr) {
      at_end = true;
      return false;
    }
    Result<size_t> got = (*source)(buffer.data(), buffer.size());
    if (!got || *got == 0) {
      if (!got) read_error = got.error();
      at_end = true;
      return false;
    }
    data = buffer.data();
    size = std::min(*got, buffer.size());
    at = 0;
    return true;
  }

  void start_token() {
    prev_token_start = token_start;
    token_start = cur;
    last_byte_started_token = true;
  }

  void consume() {
    const unsigned char c = static_cast<unsigned char>(data[at++]);
    prev = cur;
    if (c == '\n') {
      ++cur.line;
      cur.column = 0;
    } else {
      ++cur.column;
    }
    last_byte_started_token = false;
    switch (lex) {
      case Lex::string:
        if (c == '\\') lex = Lex::escape;
        else if (c == '"') lex = Lex::out;
        return;
      case Lex::escape: lex = Lex::string; return;
      case Lex::literal:
        if (!json_space(c) && !structural(c) && c != '"') return;
        lex = Lex::out;
        [[fallthrough]];
      case Lex::out:
        if (json_space(c)) return;
        start_token();
        prev_token_first = token_first;
        token_first = c;
        lex = c == '"' ? Lex::string : structural(c) ? Lex::out : Lex::literal;
        return;
    }
  }
};

// The input as the iterator pair nlohmann reads from; the end iterator is the one without input.
struct InputIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  Input* in = nullptr;

  reference operator*() const { return in->data[in->at]; }
  InputIterator& operator++() {
    in->consume();
    return *this;
  }
  InputIterator operator++(int) {
    InputIterator old = *this;
    in->consume();
    return old;
  }
  bool operator==(const InputIterator& other) const {
    const bool this_end = in == nullptr || !in->more();
    const bool other_end = other.in == nullptr || !other.in->more();
    return this_end == other_end;
  }
  bool operator!=(const InputIterator& other) const { return !(*this == other); }
};

std::string between(std::string_view text, std::string_view from, std::string_view to) {
  size_t a = text.find(from);
  if (a == std::string_view::npos) return {};
  a += from.size();
  size_t b = text.find(to, a);
  if (b == std::string_view::npos) return std::string(text.substr(a));
  return std::string(text.substr(a, b - a));
}

// The events of nlohmann's parser, passed on to the engine; syntax errors worded on the way.
struct Sax {
  Engine& engine;
  Input& in;
  std::vector<bool> open;  // true for an array, false for an object
  bool after_open_object = false;
  bool after_open_array = false;
  bool last_number = false;
  std::string syntax_error;
  Pos syntax_pos;

  bool event(bool number) {
    last_number = number;
    after_open_object = false;
    after_open_array = false;
    return true;
  }

  bool null() { return event(false) && engine.scalar(Scalar{}); }
  bool boolean(bool b) {
    Scalar s;
    s.type = Scalar::Type::boolean;
    s.b = b;
    return event(false) && engine.scalar(s);
  }
  bool number_integer(int64_t n) { return event(true) && engine.scalar(integer_scalar(n)); }
  bool number_unsigned(uint64_t n) {
    Scalar s;
    s.type = Scalar::Type::u64;
    s.u = n;
    return event(true) && engine.scalar(s);
  }
  bool number_float(double d, const std::string&) {
    Scalar s;
    s.type = Scalar::Type::f64;
    s.d = d;
    return event(true) && engine.scalar(s);
  }
  bool string(std::string& text) {
    Scalar s;
    s.type = Scalar::Type::string;
    s.s = &text;
    return event(false) && engine.scalar(s);
  }
  bool binary(Json::binary_t&) { return event(false); }
  bool start_object(size_t) {
    event(false);
    after_open_object = true;
    open.push_back(false);
    return engine.start(false);
  }
  bool key(std::string& text) { return event(false) && engine.key(text); }
  bool end_object() {
    event(false);
    open.pop_back();
    return engine.end(false);
  }
  bool start_array(size_t) {
    event(false);
    after_open_array = true;
    open.push_back(true);
    return engine.start(true);
  }
  bool end_array() {
    event(false);
    open.pop_back();
    return engine.end(true);
  }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    syntax_error = word_syntax_error(ex);
    return false;
  }

  // nlohmann's message names the context ("while parsing object key") and either the lexer's
  // complaint ("invalid literal; last read: ...") or the unexpected token ("unexpected '}'").
  std::string word_syntax_error(const nlohmann::detail::exception& ex) {
    const std::string_view what = ex.what();
    syntax_pos = in.cur;
    if (ex.id == 406) {
      syntax_pos = in.at_end ? in.cur : in.prev;  // the number's end, before its look-ahead byte
      return json_words::kNumberOutOfRange;
    }
    const bool in_string = in.lex == Input::Lex::string || in.lex == Input::Lex::escape;
    if (what.find("; last read: '") != std::string_view::npos) {
      // The lexer refused a token.
      const std::string lexer = between(what, " - ", "; last read: '");
      if (in.at_end) return in_string ? json_words::kEofString : json_words::kEofValue;
      if (lexer.starts_with("invalid string: control character")) return json_words::kControlCharacter;
      if (lexer.find("backslash") != std::string::npos || lexer.find("4 hex digits") != std::string::npos)
        return json_words::kInvalidEscape;
      if (lexer.find("surrogate") != std::string::npos) return json_words::kLoneSurrogate;
      if (lexer.find("UTF-8") != std::string::npos) return json_words::kInvalidUnicode;
      if (lexer.starts_with("invalid number")) return json_words::kInvalidNumber;
      if (lexer.starts_with("invalid literal")) {
        // The byte that broke the literal may have begun a token of its own.
        const unsigned char first = in.last_byte_started_token ? in.prev_token_first : in.token_first;
        return first == 't' || first == 'f' || first == 'n' ? json_words::kExpectedIdent : json_words::kExpectedValue;
      }
      if (lexer.find("missing closing quote") != std::string::npos) return json_words::kEofString;
      return json_words::kExpectedValue;
    }
    // An unexpected token, or the end of the text.
    const std::string context = between(what, "while parsing ", " - ");
    if (in.at_end) {
      if (context == "object key") return after_open_object ? json_words::kEofObject : json_words::kEofValue;
      if (context == "object separator" || context == "object") return json_words::kEofObject;
      if (context == "array" || after_open_array) return json_words::kEofList;
      return json_words::kEofValue;
    }
    // Point at the first character of the unexpected token (a number's look-ahead byte is read).
    const std::string token = between(what, "- unexpected ", ";");
    syntax_pos = token == "number literal" && in.last_byte_started_token ? in.prev_token_start : in.token_start;
    if (context == "object key") return token == "'}'" ? json_words::kTrailingComma : json_words::kKeyMustBeString;
    if (context == "object separator") return json_words::kExpectedColon;
    if (context == "array") return json_words::kExpectedListCommaOrEnd;
    if (context == "object") return json_words::kExpectedObjectCommaOrEnd;
    if (token == "']'" && !open.empty() && open.back()) return json_words::kTrailingComma;
    return json_words::kExpectedValue;
  }

  // The position of an error the engine raised during the last event.
  Pos engine_pos(Where where) const {
    switch (where) {
      case Where::after:
        // A number is known only once the byte after it was read (unless the text ended there).
        return last_number && !in.at_end ? in.prev : in.cur;
      case Where::before: return in.prev;
      case Where::token_start:
        return last_number && in.last_byte_started_token ? in.prev_token_start : in.token_start;
    }
    return in.cur;
  }
};

std::string positioned(std::string_view text, Pos pos) {
  return json_words::at_position(text, static_cast<size_t>(pos.line), static_cast<size_t>(pos.column));
}

Status read_input(Input& in, const Shape& shape, void* target) {
  Engine engine(shape, target);
  Sax sax{engine, in};
  bool parsed = false;
  try {
    parsed = Json::sax_parse(InputIterator{&in}, InputIterator{}, &sax, nlohmann::json::input_format_t::json, false);
  } catch (const std::exception& e) {
    return fail(fmt::format("The JSON text could not be read: {}", e.what()));
  }
  if (!in.read_error.empty()) return fail(in.read_error);
  if (!parsed) {
    if (!sax.syntax_error.empty()) return fail(positioned(sax.syntax_error, sax.syntax_pos));
    return fail(positioned(engine.error().text, sax.engine_pos(engine.error().where)));
  }
  // Only white space may follow the value. A number's look-ahead byte is already consumed.
  if (sax.last_number && !in.at_end && !json_space(static_cast<unsigned char>(in.data[in.at - 1])))
    return fail(positioned(json_words::kTrailing, in.cur));
  while (in.more()) {
    const bool space = json_space(static_cast<unsigned char>(in.data[in.at]));
    in.consume();
    if (!space) return fail(positioned(json_words::kTrailing, in.cur));
  }
  if (!in.read_error.empty()) return fail(in.read_error);
  return {};
}

}  // namespace

namespace detail {

Status read_text(std::string_view text, const Shape& shape, void* target) {
  Input in;
  in.data = text.data();
  in.size = text.size();
  return read_input(in, shape, target);
}

Status read_bytes(const ReadBytes& source, const Shape& shape, void* target) {
  Input in;
  in.source = &source;
  in.buffer.resize(64 * 1024);
  return read_input(in, shape, target);
}

ReadBytes stream_source(std::istream& in) {
  return [&in](char* buffer, size_t capacity) -> Result<size_t> {
    if (in.bad()) return fail("The file could not be read.");
    in.read(buffer, static_cast<std::streamsize>(capacity));
    if (in.bad()) return fail("The file could not be read.");
    return static_cast<size_t>(in.gcount());
  };
}

}  // namespace detail

}  // namespace json_read
