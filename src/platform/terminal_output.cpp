/*
 * Keeps a terminal's recent output in a ring that grows up to its limit and then overwrites its
 * oldest bytes. The ring reports how many bytes fell off, and TerminalOutput adds that count to
 * dropped, so every byte keeps a stable stream offset. bytes_since turns a stream offset into a
 * ring position by subtracting dropped.
 */
#include "platform/terminal_output.h"

#include <algorithm>
#include <cstring>

size_t ByteRing::append(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return 0;
  size_t fell_off = 0;
  // With limit 8, 5 kept bytes and 10 new ones, fell_off is 5 + 10 - 8 = 7: the five old bytes
  // plus the first two new ones, which are never kept. This keeps dropped plus size equal to all
  // bytes produced.
  if (bytes.size() >= limit_) {
    // Only the last `limit_` bytes survive; everything kept before falls off too.
    fell_off = size_ + bytes.size() - limit_;
    bytes = bytes.subspan(bytes.size() - limit_);
    grow_to(limit_);
    std::memcpy(storage_.data(), bytes.data(), limit_);
    head_ = 0;
    size_ = limit_;
    return fell_off;
  }
  // Growth takes at least double the current storage, capped at the limit; e.g. storage 4096
  // holding 4000 with 200 new gives max(4200, 8192) = 8192.
  if (size_ + bytes.size() > storage_.size() && storage_.size() < limit_) {
    grow_to(std::min(limit_, std::max(size_ + bytes.size(), storage_.size() * 2)));
  }
  // This is reachable only when storage already equals the limit, because the growth above
  // otherwise made room.
  if (size_ + bytes.size() > storage_.size()) {
    // Full: drop from the front what the new bytes need.
    fell_off = size_ + bytes.size() - storage_.size();
    head_ = (head_ + fell_off) % storage_.size();
    size_ -= fell_off;
  }
  const size_t cap = storage_.size();
  // The new bytes land in at most two pieces: up to the end of storage, then from index 0.
  size_t tail = (head_ + size_) % cap;
  size_t first = std::min(bytes.size(), cap - tail);
  std::memcpy(storage_.data() + tail, bytes.data(), first);
  std::memcpy(storage_.data(), bytes.data() + first, bytes.size() - first);
  size_ += bytes.size();
  return fell_off;
}

void ByteRing::copy_from(size_t from, std::vector<uint8_t>& out) const {
  if (from >= size_) return;
  const size_t cap = storage_.size();
  size_t start = (head_ + from) % cap;
  size_t count = size_ - from;
  size_t first = std::min(count, cap - start);
  out.insert(out.end(), storage_.begin() + start, storage_.begin() + start + first);
  out.insert(out.end(), storage_.begin(), storage_.begin() + (count - first));
}

void ByteRing::grow_to(size_t capacity) {
  if (capacity <= storage_.size()) return;
  std::vector<uint8_t> bigger;
  bigger.reserve(capacity);
  copy_from(0, bigger);
  bigger.resize(capacity);
  storage_ = std::move(bigger);
  head_ = 0;
}

uint64_t TerminalOutput::append(std::span<const uint8_t> chunk) {
  dropped += kept.append(chunk);
  return offset();
}

std::vector<uint8_t> TerminalOutput::bytes_since(uint64_t since) const {
  std::vector<uint8_t> out;
  uint64_t end = offset();
  if (since >= end) return out;
  // With dropped 100, since 40 reads from the oldest kept byte (position 0), and since 150 reads
  // from position 50.
  size_t from = since < dropped ? 0 : static_cast<size_t>(since - dropped);
  out.reserve(kept.size() - from);
  kept.copy_from(from, out);
  return out;
}
