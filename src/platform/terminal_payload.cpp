/*
 * Produces the term-output payload as a Json value built from the TermOutput record, and as text
 * written directly. The text writer uses a table holding each byte value's decimal text and comma,
 * built once on first use. It also uses a string escaper that copies unescaped runs in single
 * appends. Keys are written in the order id, session, chunk, bytes, outputClosed, offset, exited
 * (only when set), needsInput.
 */
#include "platform/terminal_payload.h"

#include <array>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

#include "ipc/event_payloads.h"

namespace {

// "0," to "255,": the text of each byte value in a JSON array, with its comma.
struct ByteTexts {
  std::array<std::array<char, 4>, 256> text{};
  std::array<uint8_t, 256> length{};
  ByteTexts() {
    for (int v = 0; v < 256; ++v) {
      // Values up to 255 need at most three digits, so to_chars has room and the fourth cell takes
      // the comma; e.g. 7 gives "7," with length 2, and 255 gives "255," with length 4.
      auto [end, ec] = std::to_chars(text[v].data(), text[v].data() + 3, v);
      (void)ec;
      *end = ',';
      length[v] = static_cast<uint8_t>(end - text[v].data() + 1);
    }
  }
};
const ByteTexts& byte_texts() {
  static const ByteTexts texts;
  return texts;
}

// True for the bytes a JSON string writes escaped.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

template <class N>
void append_number(std::string& out, N value) {
  // 24 characters hold the decimal text of any 64-bit value, including a minus sign.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  out.append(digits, end);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  // run marks the first byte not yet copied. Each escaped byte first flushes text from run up to
  // itself and then moves run past itself; e.g. a"b appends a, then \", then the final b after the
  // loop.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char escaped[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

Json term_output_payload(std::string_view id, std::string_view session, std::string_view chunk, uint64_t offset,
                         std::span<const uint8_t> bytes, bool output_closed, std::optional<int32_t> exited,
                         bool needs_input) {
  // The Json value comes from the record type's own conversion; the byte span is copied into the
  // record.
  TermOutput record;
  record.id = id;
  record.session = session;
  record.chunk = chunk;
  record.bytes.assign(bytes.begin(), bytes.end());
  record.output_closed = output_closed;
  record.offset = offset;
  record.exited = exited;
  record.needs_input = needs_input;
  return Json(record);
}

void write_term_output_payload(std::string& out, std::string_view id, std::string_view session,
                               std::string_view chunk, uint64_t offset, std::span<const uint8_t> bytes,
                               bool output_closed, std::optional<int32_t> exited, bool needs_input) {
  out.clear();
  // Four characters per byte covers the widest entry, "255,".
  out.reserve(64 + id.size() + session.size() + chunk.size() + bytes.size() * 4);
  out += "{\"id\":";
  append_json_string(out, id);
  out += ",\"session\":";
  append_json_string(out, session);
  out += ",\"chunk\":";
  append_json_string(out, chunk);
  out += ",\"bytes\":[";
  if (!bytes.empty()) {
    const ByteTexts& texts = byte_texts();
    // Write every value with its comma straight into the string's storage, then drop the last comma.
    size_t at = out.size();
    out.resize(at + bytes.size() * 4);
    char* p = out.data() + at;
    for (uint8_t b : bytes) {
      // All four cells are copied whatever the length, and p moves only by the real length; the
      // next value overwrites the surplus. The buffer still suffices, since the last copy starts
      // at most 4 × (count − 1) past at.
      std::memcpy(p, texts.text[b].data(), 4);
      p += texts.length[b];
    }
    // The -1 drops the trailing comma, and bytes is known not to be empty here; e.g. {7, 255} is
    // written as "7,255," and left as "7,255".
    out.resize(static_cast<size_t>(p - out.data()) - 1);
  }
  out += "],\"outputClosed\":";
  out += output_closed ? "true" : "false";
  out += ",\"offset\":";
  append_number(out, offset);
  if (exited) {
    out += ",\"exited\":";
    append_number(out, *exited);
  }
  out += ",\"needsInput\":";
  out += needs_input ? "true" : "false";
  out += "}";
}
