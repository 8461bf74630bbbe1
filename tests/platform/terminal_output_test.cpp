// The output path of a terminal on its own: the bounded store, UTF-8 decoding across
// reads and the cursor-position filter.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "platform/terminal_output.h"
#include "platform/terminal_text.h"

namespace {

// The helpers copy bytes to and from std::string so that test cases can be written as string
// literals.
std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
std::string text_of(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// This writes 600000 bytes in chunks of 4096, so the last chunk is 600000 - 146*4096 = 1984 bytes.
// Each byte is its absolute position mod 251. Because 251 is prime and does not divide 4096, a
// slice taken from the wrong place would not match by accident.
TEST(TerminalOutput, KeepsTheLastHalfMebibyteAndCountsWhatFellOff) {
  TerminalOutput output;
  std::vector<uint8_t> chunk;
  uint64_t written = 0;
  while (written < 600000) {
    size_t n = std::min<uint64_t>(4096, 600000 - written);
    chunk.resize(n);
    for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((written + i) % 251);
    // append returns the running total of everything ever written, not just the bytes that are
    // still kept.
    EXPECT_EQ(output.append(chunk), written + n);
    written += n;
  }
  // 600000 - 524288 = 75712 bytes fell off the front.
  EXPECT_EQ(output.dropped, 75712u);
  EXPECT_EQ(output.offset(), 600000u);
  EXPECT_EQ(output.kept.size(), kTerminalOutputLimit);

  // Asking from 0, an offset that has already been dropped, gives everything still kept, starting
  // at absolute byte 75712.
  std::vector<uint8_t> all = output.bytes_since(0);
  ASSERT_EQ(all.size(), 524288u);
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(all[i], (75712 + i) % 251) << "byte " << i;
  }
  // Offsets are absolute: 599990 is 10 bytes before the end, so exactly 10 bytes come back, the
  // first being 599990 % 251.
  std::vector<uint8_t> tail = output.bytes_since(599990);
  ASSERT_EQ(tail.size(), 10u);
  EXPECT_EQ(tail[0], 599990 % 251);
  // At or beyond the current end, the result is empty rather than an error.
  EXPECT_TRUE(output.bytes_since(600000).empty());
  EXPECT_TRUE(output.bytes_since(700000).empty());
}

// A ring of capacity 1000 is checked against a deque trimmed to the same size. The fixed seed
// makes the sequence of chunk sizes repeat from run to run.
TEST(TerminalOutput, RingMatchesAPlainModelAcrossWrapsAndOversizedChunks) {
  // A small ring against a deque, with chunk sizes from 0 to beyond the limit.
  std::mt19937 random(7);
  ByteRing ring(1000);
  std::deque<uint8_t> model;
  uint8_t next = 0;
  for (int round = 0; round < 400; ++round) {
    // Every 50th round (49, 99, ...) appends 1500 bytes, more than the whole capacity. The other
    // rounds append 0 to 299 bytes.
    size_t n = round % 50 == 49 ? 1500 : random() % 300;
    std::vector<uint8_t> chunk(n);
    // next wraps from 255 to 0, and the comparison below only depends on the order of the bytes.
    for (auto& b : chunk) b = next++;
    size_t before = model.size();
    model.insert(model.end(), chunk.begin(), chunk.end());
    // The expected drop is the overflow past 1000. A 1500-byte chunk always drops at least 500,
    // even into an empty ring.
    size_t expected_drop = model.size() > 1000 ? model.size() - 1000 : 0;
    while (model.size() > 1000) model.pop_front();
    // Unlike TerminalOutput::append, ByteRing::append returns how many bytes it dropped.
    ASSERT_EQ(ring.append(chunk), expected_drop) << "round " << round << " before " << before;
    ASSERT_EQ(ring.size(), model.size());
    // from is an index into the bytes currently held, not an absolute offset.
    size_t from = model.empty() ? 0 : random() % model.size();
    std::vector<uint8_t> got;
    ring.copy_from(from, got);
    // The four-iterator form of std::equal also fails on a length mismatch, so copy_from must
    // return exactly the tail from index from.
    ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin() + static_cast<long>(from), model.end()))
        << "round " << round;
  }
}

// Each invalid maximal subpart becomes one U+FFFD. The truncated E2 82 gives one, the surrogate
// gives three, the overlong C0 AF gives two, and F4 90 80 80 gives four. Valid sequences pass
// through unchanged.
TEST(TerminalText, InvalidSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain", "plain"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},                               // the euro sign
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},                           // cut short by another byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},       // a surrogate: three subparts
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                       // an overlong form
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(bytes_of(c.bytes)), c.text) << c.bytes;
  }
}

// Trailing bytes that could still start a valid character are held back, so "ab" plus E2 82 counts
// 2. A tail that can never become a character, such as ED A0 or stray continuation bytes, is
// counted as complete and shown now.
TEST(TerminalText, OnlyAnUnfinishedCharacterAtTheEndIsHeldBack) {
  struct Case {
    std::string bytes;
    size_t complete;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"ab\xE2", 2},
      {"ab\xE2\x82", 2},
      {"ab\xE2\x82\xAC", 5},
      {"\xF0\x9F\x98", 0},
      {"x\xF0\x9F\x98\x80", 5},
      {"a\xED\xA0", 3},   // can never become a character: shown now
      {"a\x80\x80", 3},   // stray continuation bytes
      {"a\xFF", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_complete_prefix(bytes_of(c.bytes)), c.complete) << c.bytes;
  }
}

// decode replaces the text rather than appending to it, which is why the third call leaves it
// empty.
TEST(TerminalText, ACharacterSplitAcrossReadsArrivesWhole) {
  Utf8Carry carry;
  std::string text;
  carry.decode(bytes_of("price \xE2\x82"), text);
  EXPECT_EQ(text, "price ");
  // The two bytes E2 82 wait in the carry until the AC arrives, and then the whole euro sign is
  // emitted with the next read.
  EXPECT_EQ(carry.carried(), 2u);
  carry.decode(bytes_of("\xAC!"), text);
  EXPECT_EQ(text, "\xE2\x82\xAC!");
  carry.decode(bytes_of("\xF0\x9F"), text);
  EXPECT_EQ(text, "");
  // finish turns the leftover F0 9F into a single replacement character.
  EXPECT_EQ(carry.finish(), "\xEF\xBF\xBD");  // the stream ended inside a character
}

// The stream holds two cursor-position requests (ESC [ 6 n). Only the first is removed and
// answered; the second stays in the kept bytes.
TEST(TerminalText, TheFirstCursorRequestIsTakenOutWhereverReadsCutIt) {
  const std::string stream = std::string("ab\x1B[6ncd\x1B[6nef");
  const std::string kept_text = std::string("abcd\x1B[6nef");
  // Every way of cutting the stream into two reads.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    CursorRequestFilter filter;
    std::vector<uint8_t> kept;
    int answers = 0;
    answers += filter.feed(bytes_of(stream.substr(0, cut)), kept);
    answers += filter.feed(bytes_of(stream.substr(cut)), kept);
    // finish flushes any bytes still held as a possible start of a request.
    filter.finish(kept);
    EXPECT_EQ(answers, 1) << "cut at " << cut;
    EXPECT_EQ(text_of(kept), kept_text) << "cut at " << cut;
  }
  // One byte per read.
  CursorRequestFilter filter;
  std::vector<uint8_t> kept;
  int answers = 0;
  for (char c : stream) answers += filter.feed(bytes_of(std::string(1, c)), kept);
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(text_of(kept), kept_text);
}

// ESC[6m and a split ESC[1m are not requests and pass through. In ESC ESC[6n the first ESC is kept
// and the request is still found. A stream that ends at ESC[6 is flushed by finish. Once the first
// request has been answered, a later full one passes through.
TEST(TerminalText, LookalikesOfTheCursorRequestPassThrough) {
  struct Case {
    std::vector<std::string> reads;
    std::string kept;
    bool answered;
  } cases[] = {
      {{"\x1B[6m"}, "\x1B[6m", false},
      {{"\x1B[", "1m"}, "\x1B[1m", false},
      {{"\x1B\x1B[6n"}, "\x1B", true},
      {{"\x1B[6"}, "\x1B[6", false},  // the stream ended inside a possible request: flushed at the end
      {{"\x1B", "[", "6", "n", "\x1B[6n"}, "\x1B[6n", true},
  };
  for (const Case& c : cases) {
    CursorRequestFilter filter;
    std::vector<uint8_t> kept;
    bool answered = false;
    // The results are ORed together because only whether any read was answered matters here.
    for (const std::string& read : c.reads) answered |= filter.feed(bytes_of(read), kept);
    filter.finish(kept);
    EXPECT_EQ(text_of(kept), c.kept);
    EXPECT_EQ(answered, c.answered);
  }
}

}  // namespace
