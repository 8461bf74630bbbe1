// Protecting bytes for the current user (the stand-in for the other platform's per-user data
// protection): AES-256-GCM with a key held in the desktop's Secret Service when one answers, else in
// an owner-only key file under the user's config folder (never beside the protected data).
//
// A protected blob is: version (1 byte, 1), key store (1 byte: 1 Secret Service, 2 key file),
// nonce (12 bytes), ciphertext, tag (16 bytes); the first two bytes are authenticated too. A key is
// made only when its store answered that it has none; an existing key is never replaced.
#pragma once
#include <string>
#include <string_view>

#include "core/result.h"

inline constexpr const char* kCredentialStoreTooLarge = "Credential store too large";

// protect: bytes to a blob; otherwise a blob back to its bytes.
Result<std::string> dpapi_transform(std::string_view bytes, bool protect);

// Uses only this key file from now on (tests, and machines where the keyring must not be asked).
void pin_protect_key_file(std::string path);

// The key file used when no Secret Service answers: <config>/com.brenikwrenfold.quelto/protect.key,
// where <config> is $XDG_CONFIG_HOME when absolute, else ~/.config.
std::string protect_key_file_path();
