// The "term-output" payload: the direct text writer gives exactly the JSON text of the record.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "platform/terminal_payload.h"
#include "platform/terminal_text.h"

namespace {

// Four records are covered: a plain one, one with every byte value and an escaped session, an
// empty closed one with exit -1, and one with control characters, a multibyte session and the
// largest uint64 offset.
TEST(TermOutputPayload, TextWriterMatchesTheJsonRecord) {
  std::vector<uint8_t> every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<uint8_t>(b));
  // The 256 input bytes decode to ASCII as it is and to U+FFFD for the high bytes, which together
  // cover every kind of character that needs escaping.
  const std::string every_char = utf8_lossy(every_byte);  // controls, quotes, DEL, U+FFFD
  struct Case {
    std::string id, session, chunk;
    std::vector<uint8_t> bytes;
    uint64_t offset;
    bool closed;
    std::optional<int32_t> exited;
    bool needs_input;
  } cases[] = {
      {"t1", "s", "hi", {104, 105}, 2, false, std::nullopt, false},
      {"t2", "quote\"and\\slash", every_char, every_byte, 524288, false, 0, true},
      {"t3", "", "", {}, 0, true, -1, false},
      {"t4", "\xE2\x82\xAC", "\x1B[6n\r\n\t\b\f\x7F", {27, 91}, std::numeric_limits<uint64_t>::max(), true, 137,
       false},
  };
  // The buffer is reused across cases, so the writer must replace its contents; if it appended,
  // every case after the first would differ.
  std::string text;
  for (const Case& c : cases) {
    Json record = term_output_payload(c.id, c.session, c.chunk, c.offset, c.bytes, c.closed, c.exited, c.needs_input);
    write_term_output_payload(text, c.id, c.session, c.chunk, c.offset, c.bytes, c.closed, c.exited, c.needs_input);
    EXPECT_EQ(text, json_text(record)) << c.id;
    // Parsing the text back checks that it is valid JSON and that it holds the same values, not
    // just the same characters.
    EXPECT_EQ(Json::parse(text), record) << c.id;
  }
}

}  // namespace
