// Byte codecs and digests: lower-case hex, standard Base64 (RFC 4648 alphabet with "=" padding)
// and SHA-256.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

// Each byte as two lower-case hexadecimal digits.
std::string hex_lower(std::string_view bytes);

// Standard Base64 with "=" completing the last group, no line breaks.
std::string base64_encode(std::string_view bytes);

// Strict standard Base64: the length is a multiple of 4, only the alphabet's characters and "=" as
// the last one or two characters, unused bits of the last character zero, no white space. The
// failure sentence names the offending place.
Result<std::string> base64_decode(std::string_view text);

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256_bytes(std::string_view bytes);
// 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);
// The digest of a file's bytes as 64 lower-case hexadecimal characters; the failure is the
// system's description of the failed open or read.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// A digest fed in pieces: feed() any number of times, then finish() once.
struct Sha256 {
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void feed(std::string_view bytes);
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
