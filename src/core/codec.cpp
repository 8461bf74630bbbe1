/*
 * Encodes bytes as lower-case hex and Base64, decodes strict Base64, and computes SHA-256 through
 * OpenSSL's EVP functions. The Base64 EVP calls take int lengths, so both directions work in large
 * chunks of whole groups, and only the last chunk can hold padding. Decoding checks every
 * character and the canonical last group first, so the EVP call sees only text already judged well
 * formed. Sha256 wraps one digest context that is fed any number of times and finished once; the
 * string and file helpers build on it.
 */
#include "core/codec.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/sys_error.h"

// Each byte gives its high nibble then its low nibble as a digit, so 0x3A becomes "3a" and the
// text is always twice the input length.
std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

std::string base64_encode(std::string_view bytes) {
  std::string text;
  // Four characters per started group of three bytes: 4 bytes take (4 + 2) / 3 * 4 = 8 characters.
  text.resize((bytes.size() + 2) / 3 * 4);
  // EVP_EncodeBlock takes an int length: encode in whole groups of three bytes.
  constexpr size_t kChunk = size_t{3} << 20;
  size_t out = 0;
  // Each 3 MiB chunk is a multiple of three, so every chunk but the last encodes without padding
  // and the pieces join into one text; out advances by what each call wrote.
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    size_t n = std::min(kChunk, bytes.size() - at);
    out += static_cast<size_t>(::EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + out),
                                                 reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                                 static_cast<int>(n)));
  }
  text.resize(out);
  return text;
}

namespace {

// The value of an alphabet character, or -1.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0)
    return fail(fmt::format("The Base64 text has an invalid length: {} characters is not a multiple of four.",
                            text.size()));
  size_t padding = 0;
  // One trailing "=" as in "TWE=" gives padding 1, two as in "TQ==" give 2; an empty text has
  // none.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const size_t data_end = text.size() - padding;
  // Every "=" must lie inside the counted padding and every other character must be in the
  // alphabet; a byte outside printable ASCII is reported by its hex value, since quoting it would
  // not show it.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=') {
      if (i < data_end) return fail(fmt::format("The Base64 text has misplaced padding at offset {}.", i));
      continue;
    }
    if (base64_value(c) < 0) {
      if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E)
        return fail(fmt::format("The Base64 text has an invalid byte 0x{:02x} at offset {}.",
                                static_cast<unsigned char>(c), i));
      return fail(fmt::format("The Base64 text has an invalid character '{}' at offset {}.", c, i));
    }
  }
  // Canonical form: the bits of the last character that carry no byte must be zero.
  if (padding > 0) {
    // With two "=" the last data character carries 12 bits of which 8 form the byte, leaving its
    // low 4 bits (0x0F) unused; with one "=" 18 bits carry 16, leaving the low 2 (0x03). "TWE="
    // passes: 'E' is 4 and 4 & 3 is 0.
    size_t last = data_end - 1;
    int unused_mask = padding == 2 ? 0x0F : 0x03;
    if (base64_value(text[last]) & unused_mask)
      return fail(fmt::format("The Base64 text is not in canonical form: the last character at offset {} has "
                              "bits set that carry no data.",
                              last));
  }
  std::string bytes;
  bytes.resize(text.size() / 4 * 3);
  constexpr size_t kChunk = size_t{4} << 20;
  size_t out = 0;
  // Each 4 MiB chunk is whole groups of four, so padding can fall only in the last chunk.
  for (size_t at = 0; at < text.size(); at += kChunk) {
    size_t n = std::min(kChunk, text.size() - at);
    int got = ::EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data() + out),
                                reinterpret_cast<const unsigned char*>(text.data() + at), static_cast<int>(n));
    if (got < 0) return fail("The Base64 text could not be decoded.");
    out += static_cast<size_t>(got);
  }
  // EVP_DecodeBlock counts the padded group as three bytes.
  bytes.resize(out - padding);
  return bytes;
}

// Keeps the OpenSSL context behind a pointer so the header needs no OpenSSL types.
struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = ::EVP_MD_CTX_new();
  ::EVP_DigestInit_ex(state_->ctx, ::EVP_sha256(), nullptr);
}

Sha256::~Sha256() { ::EVP_MD_CTX_free(state_->ctx); }

void Sha256::feed(std::string_view bytes) { ::EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()); }

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  ::EVP_DigestFinal_ex(state_->ctx, digest.data(), &length);
  return digest;
}

Sha256Digest sha256_bytes(std::string_view bytes) {
  Sha256 sha;
  sha.feed(bytes);
  return sha.finish();
}

std::string sha256_hex(std::string_view bytes) {
  Sha256Digest digest = sha256_bytes(bytes);
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// Reads the file in 64 KiB blocks into the digest, so any size uses constant memory; an
// interrupted read is retried, and errno is saved before close so the reported error is the read's
// own.
Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sys_error_text(errno));
  Sha256 sha;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return fail(sys_error_text(error));
    }
    if (n == 0) break;
    sha.feed(std::string_view(buffer, static_cast<size_t>(n)));
  }
  ::close(fd);
  Sha256Digest digest = sha.finish();
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}
