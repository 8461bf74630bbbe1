// Turning a terminal's byte stream into text: characters split across reads kept whole (core's lossy
// decoding gives U+FFFD for invalid sequences), and the first cursor-position request taken out.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/utf8.h"  // utf8_lossy, append_utf8_lossy

// Length of the longest prefix of `bytes` that does not end inside an unfinished character. A
// sequence that can no longer become a valid character counts as finished (it shows as U+FFFD).
size_t utf8_complete_prefix(std::span<const uint8_t> bytes);

// Decodes a stream read in chunks: up to three bytes of a character that a read cut off are carried
// into the next chunk, so the character arrives whole.
class Utf8Carry {
 public:
  // Replaces `text` with the text of the carried bytes and `chunk` up to the last complete
  // character; an unfinished end is carried over.
  void decode(std::span<const uint8_t> chunk, std::string& text);
  // The carried bytes as text (U+FFFD when unfinished); the carry is empty afterwards.
  std::string finish();
  size_t carried() const { return size_; }

 private:
  std::array<uint8_t, 3> tail_{};
  size_t size_ = 0;
  std::vector<uint8_t> scratch_;
};

// The cursor-position request ESC [ 6 n and the answer "row 1, column 1".
inline constexpr std::array<uint8_t, 4> kCursorRequest{0x1B, 0x5B, 0x36, 0x6E};
inline constexpr std::array<uint8_t, 6> kCursorReply{0x1B, 0x5B, 0x31, 0x3B, 0x31, 0x52};

// Finds the first cursor-position request in a stream read in chunks, also when a read cuts it.
// Until then, bytes at the end of a read that could begin the request are held back until the next
// read decides; after it, every byte passes through unchanged (later requests reach the page's
// terminal, which answers them).
class CursorRequestFilter {
 public:
  // True once the first request was taken out: the stream passes through untouched.
  bool passing() const { return found_; }
  // Appends the bytes of one read to `out`, without the request; true when this read completed it.
  bool feed(std::span<const uint8_t> bytes, std::vector<uint8_t>& out);
  // End of the stream: appends what was held back and passes everything through from now on.
  void finish(std::vector<uint8_t>& out);

 private:
  bool found_ = false;
  std::array<uint8_t, 3> held_{};
  size_t held_size_ = 0;
  std::vector<uint8_t> scratch_;
};
