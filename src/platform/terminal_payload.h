// The JSON forms of terminal output: the "term-output" event payload and the results of reads.
// Output runs at pty speed, so the payload also has a direct text writer that produces exactly
// the compact JSON of the record without building a JSON value per byte.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

// The payload of "term-output": id, session, chunk, bytes, outputClosed, offset, exited (only when
// set), needsInput.
Json term_output_payload(std::string_view id, std::string_view session, std::string_view chunk, uint64_t offset,
                         std::span<const uint8_t> bytes, bool output_closed, std::optional<int32_t> exited,
                         bool needs_input);

// Replaces `out` with the compact JSON text of the same payload (as json_text would write it).
// `chunk` must be valid UTF-8 (the reader's decoded text always is).
void write_term_output_payload(std::string& out, std::string_view id, std::string_view session,
                               std::string_view chunk, uint64_t offset, std::span<const uint8_t> bytes,
                               bool output_closed, std::optional<int32_t> exited, bool needs_input);

// Appends a JSON string literal of valid UTF-8 text, escaped as json_text escapes it.
void append_json_string(std::string& out, std::string_view text);
