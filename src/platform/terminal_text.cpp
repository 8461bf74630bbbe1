/*
 * Prepares a terminal's byte stream for text and takes out its first cursor-position request.
 * Utf8Carry keeps up to three trailing bytes of an unfinished character and joins them to the next
 * chunk through a scratch vector. CursorRequestFilter holds a partial ESC [ 6 n at a read's end
 * the same way. After it removes one request, it passes all bytes straight through. finish on
 * either class flushes what is held.
 */
#include "platform/terminal_text.h"

#include <algorithm>
#include <cstring>

#include "core/utf8.h"

size_t utf8_complete_prefix(std::span<const uint8_t> bytes) {
  // Only the last three bytes can hold an unfinished character.
  size_t n = bytes.size();
  // A UTF-8 character is at most four bytes, so an unfinished one leaves at most three trailing
  // bytes.
  size_t start = n > 3 ? n - 3 : 0;
  // Step back to a byte that starts a sequence (not a continuation byte) within the last three.
  for (size_t i = n; i > start;) {
    --i;
    uint8_t b = bytes[i];
    // Only the last lead byte is checked, and if the last three bytes are all continuation bytes
    // the whole span counts as complete. Example: a span ending E2 82 stops at E2, which scans as
    // unfinished, so n - 2 is returned.
    if ((b & 0xC0) != 0x80) {
      size_t len = 0;
      if (utf8_scan_one(bytes.data() + i, n - i, len) == Utf8Seq::unfinished) return i;
      return n;
    }
  }
  return n;
}

void Utf8Carry::decode(std::span<const uint8_t> chunk, std::string& text) {
  text.clear();
  std::span<const uint8_t> all = chunk;
  if (size_ > 0) {
    scratch_.assign(tail_.begin(), tail_.begin() + size_);
    scratch_.insert(scratch_.end(), chunk.begin(), chunk.end());
    all = scratch_;
  }
  size_t complete = utf8_complete_prefix(all);
  append_utf8_lossy(all.first(complete), text);
  // utf8_complete_prefix leaves at most three bytes, so the remainder fits tail_.
  size_ = all.size() - complete;
  std::copy(all.begin() + complete, all.end(), tail_.begin());
}

std::string Utf8Carry::finish() {
  std::string text = utf8_lossy(std::span<const uint8_t>(tail_.data(), size_));
  size_ = 0;
  return text;
}

bool CursorRequestFilter::feed(std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
  if (found_) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return false;
  }
  std::span<const uint8_t> all = bytes;
  if (held_size_ > 0) {
    scratch_.assign(held_.begin(), held_.begin() + held_size_);
    scratch_.insert(scratch_.end(), bytes.begin(), bytes.end());
    all = scratch_;
    // The held bytes are now part of all; the count is set again below if the read still ends in a
    // partial request.
    held_size_ = 0;
  }
  const uint8_t* p = all.data();
  const size_t n = all.size();
  size_t i = 0;
  while (i < n) {
    const void* hit = std::memchr(p + i, kCursorRequest[0], n - i);
    if (!hit) break;
    size_t esc = static_cast<const uint8_t*>(hit) - p;
    out.insert(out.end(), p + i, p + esc);
    size_t matched = 0;
    // Comparison stops at the pattern's end or the read's end; e.g. a read ending 1B 5B gives
    // matched 2 with esc + matched == n.
    while (matched < kCursorRequest.size() && esc + matched < n && p[esc + matched] == kCursorRequest[matched]) {
      ++matched;
    }
    if (matched == kCursorRequest.size()) {
      found_ = true;
      out.insert(out.end(), p + esc + matched, p + n);
      return true;
    }
    // A full match returned above, so at most three bytes are held and they fit held_.
    if (esc + matched == n) {
      // The read ends inside what may still become the request: hold it for the next read.
      std::copy(p + esc, p + n, held_.begin());
      held_size_ = matched;
      return false;
    }
    // On a mismatch only the ESC byte is passed on, and scanning resumes right after it. Because
    // of this, 1B 1B 5B 36 6E still finds the request at the second ESC.
    out.push_back(p[esc]);
    i = esc + 1;
  }
  out.insert(out.end(), p + i, p + n);
  return false;
}

void CursorRequestFilter::finish(std::vector<uint8_t>& out) {
  out.insert(out.end(), held_.begin(), held_.begin() + held_size_);
  held_size_ = 0;
  found_ = true;
}
