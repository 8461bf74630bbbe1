// The output store of one terminal: the last 512 KiB its shell wrote, counted with a running byte
// offset so that readers fetch only what they have not seen.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr size_t kTerminalOutputLimit = 524288;

// A byte ring of bounded size, oldest byte first. Storage grows on demand up to the limit, so a quiet
// terminal costs little; once full, appending overwrites the oldest bytes in place.
class ByteRing {
 public:
  ByteRing() = default;
  explicit ByteRing(size_t limit) : limit_(limit) {}

  size_t size() const { return size_; }
  size_t limit() const { return limit_; }
  // Appends the bytes; returns how many old bytes fell off the front to stay within the limit.
  size_t append(std::span<const uint8_t> bytes);
  // Copies the kept bytes from position `from` (0 = oldest) to the end onto `out`.
  void copy_from(size_t from, std::vector<uint8_t>& out) const;

 private:
  void grow_to(size_t capacity);
  size_t limit_ = kTerminalOutputLimit;
  std::vector<uint8_t> storage_;
  size_t head_ = 0;  // index of the oldest byte in storage_
  size_t size_ = 0;
};

struct TerminalOutput {
  ByteRing kept;
  uint64_t dropped = 0;  // bytes removed from the front so far
  bool closed = false;   // the shell's output has ended

  // Every byte the shell has produced: dropped plus kept.
  uint64_t offset() const { return dropped + kept.size(); }
  // Appends a chunk and returns the new offset.
  uint64_t append(std::span<const uint8_t> chunk);
  // The kept bytes from byte number `since` on; from the oldest kept byte when `since` has already
  // fallen off, nothing when `since` is at or past the offset.
  std::vector<uint8_t> bytes_since(uint64_t since) const;
};
