/*
 * Seals and opens the current user's bytes with AES-256-GCM, keeping one 32-byte key either in the
 * Secret Service or in an owner-only hex key file. dpapi_transform takes the process-wide Keys
 * state under its lock, picks a key through key_for_protect or key_for_unprotect, and hands it to
 * seal or open_sealed. Keyring calls go through ask_keyring, which gives up after two seconds; a
 * silent keyring is asked again on the next unprotect. Pinning a key file resets the state and
 * keeps the keyring out of every later choice. The store byte in each blob decides which key opens
 * it.
 */
#include "platform/protect.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <future>
#include <thread>

#include <libsecret/secret.h>

#include "core/diag.h"
#include "core/guarded.h"
#include "core/paths.h"
#include "core/sys_error.h"
#include "platform/os.h"
#include "platform/private_files.h"

namespace {

using Key = std::array<unsigned char, 32>;

// The first blob byte; any other value is refused with kUnknownVersion before a key is looked up.
constexpr unsigned char kVersion = 1;
// The second blob byte names the store whose key sealed the blob; only these two values are
// accepted when opening.
constexpr unsigned char kStoreKeyring = 1;
constexpr unsigned char kStoreFile = 2;
// A fresh nonce is drawn for each seal; the smallest valid blob is 2 + 12 + 16 = 30 bytes, which
// holds an empty plaintext.
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr size_t kHeaderBytes = 2;
// How long ask_keyring waits for one Secret Service call before treating the keyring as not
// answering.
constexpr auto kKeyringWait = std::chrono::seconds(2);

constexpr const char* kTampered =
    "The protected data could not be read: it was changed or damaged, or protected with another key.";
constexpr const char* kUnknownVersion =
    "The protected data has a form this version of Quelto does not know; open it with the version that wrote it.";
constexpr const char* kKeyringSilent =
    "The protected data is locked with a key in the desktop keyring, which does not answer; unlock or start the "
    "keyring and try again.";
constexpr const char* kKeyringHasNoKey =
    "The protected data is locked with a key that the desktop keyring no longer holds; it cannot be read.";

// Store and lookup both address the secret by the single string attribute purpose=protect, so a
// lookup finds what a store wrote.
const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "com.brenikwrenfold.quelto.ProtectKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Lowercase hex, two characters per byte: 32 bytes give a 64-character text, the only length
// key_of_hex accepts.
std::string hex_of(const Key& key) {
  std::string out;
  for (unsigned char byte : key) out += fmt::format("{:02x}", byte);
  return out;
}

// Trailing newlines, carriage returns and spaces are trimmed first, so the key file's final
// newline is accepted; anything but exactly 64 hex digits gives nothing.
std::optional<Key> key_of_hex(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  if (text.size() != 64) return std::nullopt;
  Key key{};
  for (size_t i = 0; i < 32; ++i) {
    unsigned value = 0;
    // Base-16 from_chars accepts either letter case; checking end also rejects a pair such as "7z"
    // where only the first digit parses.
    auto [end, error] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, value, 16);
    if (error != std::errc() || end != text.data() + 2 * i + 2) return std::nullopt;
    key[i] = static_cast<unsigned char>(value);
  }
  return key;
}

// The key comes from OpenSSL's random generator; any return of RAND_bytes other than 1 is a
// failure.
Result<Key> fresh_key() {
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return fail("No random bytes could be made for a new key.");
  return key;
}

// One call to the Secret Service on a thread of its own, waited for at most kKeyringWait: a bus
// that starts a keyring on demand, or a keyring that wants to be unlocked, must not hold us.
// Nothing when it did not answer in time or answered with an error.
struct KeyringAnswer {
  bool answered = false;
  std::optional<Key> key;  // lookups: the key found
};

template <class Body>
KeyringAnswer ask_keyring(Body body) {
  // Shared is held by both this caller and the worker thread, so after a timeout the thread can
  // still set the promise, and the cancellable is released when the last holder ends.
  struct Shared {
    GCancellable* cancel = g_cancellable_new();
    std::promise<KeyringAnswer> answer;
    ~Shared() { g_object_unref(cancel); }
  };
  auto shared = std::make_shared<Shared>();
  auto future = shared->answer.get_future();
  try {
    // The thread is detached and never joined; if it cannot be started the answer is simply "not
    // answered".
    std::thread([shared, body] { shared->answer.set_value(body(shared->cancel)); }).detach();
  } catch (const std::system_error&) {
    return {};
  }
  // On timeout the cancellable is cancelled so the blocking libsecret call can return early, and
  // the caller sees answered as false.
  if (future.wait_for(kKeyringWait) != std::future_status::ready) {
    g_cancellable_cancel(shared->cancel);
    return {};
  }
  return future.get();
}

// answered is true only when the lookup returned without error; an absent secret, or a stored text
// that is not a 64-digit key, then leaves key empty.
KeyringAnswer keyring_lookup() {
  return ask_keyring([](GCancellable* cancel) {
    KeyringAnswer answer;
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(key_schema(), cancel, &error, "purpose", "protect", nullptr);
    if (error) {
      g_error_free(error);
      return answer;
    }
    answer.answered = true;
    if (secret) {
      answer.key = key_of_hex(secret);
      secret_password_free(secret);
    }
    return answer;
  });
}

bool keyring_store(const Key& key) {
  // The lambda captures the hex text by value because the thread may still run after this call has
  // returned on a timeout.
  std::string text = hex_of(key);
  KeyringAnswer answer = ask_keyring([text](GCancellable* cancel) {
    KeyringAnswer result;
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Quelto data protection key",
                                                 text.c_str(), cancel, &error, "purpose", "protect", nullptr);
    if (error) g_error_free(error);
    // Success needs both a true return and no error; a timeout also reads as not stored.
    result.answered = stored && !error;
    return result;
  });
  return answer.answered;
}

// Process-wide key state behind the Guarded lock: a non-empty pinned_file keeps the keyring out;
// keyring_probed marks one cached lookup whose result sits in keyring_answers and keyring_key;
// file_key caches the key file once read or made; warned keeps the fallback notice to once.
struct Keys {
  std::string pinned_file;
  bool keyring_probed = false;
  bool keyring_answers = false;
  std::optional<Key> keyring_key;
  std::optional<Key> file_key;
  bool warned = false;
};

Guarded<Keys>& keys() {
  static Guarded<Keys> value;
  return value;
}

// Asks the keyring at most once until keyring_probed is cleared; key_for_unprotect clears it after
// a silent answer.
void probe_keyring(Keys& state) {
  if (state.keyring_probed) return;
  state.keyring_probed = true;
  KeyringAnswer answer = keyring_lookup();
  state.keyring_answers = answer.answered;
  state.keyring_key = answer.key;
}

std::string key_file_of(const Keys& state) {
  return state.pinned_file.empty() ? protect_key_file_path() : state.pinned_file;
}

// A missing file gives an empty optional rather than an error; any other open failure, including a
// symlink refused by O_NOFOLLOW, and contents that are not one key are errors.
Result<std::optional<Key>> read_key_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<Key>();
    return fail(fmt::format("The key file {} could not be read: {}", path, sys_error_text(errno)));
  }
  char buffer[256];
  // A single read of at most 256 bytes: 64 digits plus a newline fit; an empty file or unreadable
  // contents fail key_of_hex.
  ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  auto key = n > 0 ? key_of_hex(std::string_view(buffer, static_cast<size_t>(n))) : std::nullopt;
  if (!key) {
    return fail(fmt::format("The key file {} is damaged; restore it from a backup (a new key would not open the data it "
                            "protects).",
                            path));
  }
  return std::optional<Key>(*key);
}

// The key file's key; made (exclusively, never over an existing file) only when `make` is set.
Result<Key> file_key(Keys& state, bool make) {
  if (state.file_key) return *state.file_key;
  std::string path = key_file_of(state);
  auto existing = TRY(read_key_file(path));
  if (existing) {
    state.file_key = *existing;
    return *existing;
  }
  if (!make) return fail(fmt::format("The protected data is locked with the key file {}, which is missing; restore it and try again.", path));
  // Only a missing folder is created and limited to its owner; an existing folder keeps whatever
  // permissions it has.
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) {
    TRY(create_folder_all(folder));
    TRY(restrict_to_owner(folder.string()));
  }
  Key key = TRY(fresh_key());
  // The file is made exclusively, so of two makers only one writes; the other reads the winner's
  // key below.
  auto fd = create_private_file(path);
  if (!fd) {
    // Another thread or process made it first: use theirs.
    auto raced = TRY(read_key_file(path));
    if (raced) {
      state.file_key = *raced;
      return *raced;
    }
    return fail(fmt::format("The key file {} could not be made: {}", path, fd.error()));
  }
  std::string text = hex_of(key) + "\n";
  // The key is synced to disk before it is cached or used to seal anything; on a short write or
  // failed fsync the partial file is removed, so a later call makes a fresh key instead of reading
  // a damaged file.
  if (::write(fd->get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd->get()) != 0) {
    int error = errno;
    fd->reset();
    ::unlink(path.c_str());
    return fail(fmt::format("The key file {} could not be written: {}", path, sys_error_text(error)));
  }
  state.file_key = key;
  return key;
}

struct ChosenKey {
  unsigned char store;
  Key key;
};

// Order of choice: the keyring's key; else a new keyring key when the keyring answered without one
// and storing it succeeds; else the key file, made when missing. With a pinned file only the key
// file is used.
Result<ChosenKey> key_for_protect(Keys& state) {
  if (state.pinned_file.empty()) {
    probe_keyring(state);
    if (state.keyring_key) return ChosenKey{kStoreKeyring, *state.keyring_key};
    if (state.keyring_answers) {
      // The keyring said it holds no key: make one there.
      Key key = TRY(fresh_key());
      if (keyring_store(key)) {
        state.keyring_key = key;
        return ChosenKey{kStoreKeyring, key};
      }
    }
    // The fallback is reported once per state; pin_protect_key_file resets the flag along with
    // everything else.
    if (!state.warned) {
      state.warned = true;
      diag(fmt::format("protect: no Secret Service answered; the protection key is kept in {} (owner-only)",
                       key_file_of(state)));
    }
  }
  return ChosenKey{kStoreFile, TRY(file_key(state, true))};
}

// The blob's store byte picks the source. A keyring blob cannot be opened while a file is pinned.
// A keyring that did not answer is reported as silent and asked again next time; one that answered
// without a key fails with kKeyringHasNoKey.
Result<Key> key_for_unprotect(Keys& state, unsigned char store) {
  if (store == kStoreFile) return file_key(state, false);
  if (!state.pinned_file.empty()) return fail(kKeyringSilent);
  probe_keyring(state);
  if (state.keyring_key) return *state.keyring_key;
  if (!state.keyring_answers) {
    state.keyring_probed = false;  // ask again next time: the keyring may be up by then
    return fail(kKeyringSilent);
  }
  return fail(kKeyringHasNoKey);
}

// Owns one OpenSSL cipher context; a null context from allocation makes the chain of checks in
// seal or open_sealed fail.
struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// Output is header, nonce, ciphertext, tag; the two header bytes are fed as associated data
// (update with a null output) before any plaintext. Example: 5 plain bytes give 2 + 12 + 5 + 16 =
// 35 bytes.
Result<std::string> seal(const ChosenKey& chosen, std::string_view plain) {
  std::string blob(kHeaderBytes + kNonceBytes, '\0');
  blob[0] = static_cast<char>(kVersion);
  blob[1] = static_cast<char>(chosen.store);
  auto* nonce = reinterpret_cast<unsigned char*>(blob.data() + kHeaderBytes);
  if (RAND_bytes(nonce, kNonceBytes) != 1) return fail("No random bytes could be made for the protection.");
  CipherContext c;
  int length = 0;
  std::string out(plain.size() + kTagBytes, '\0');
  auto* out_bytes = reinterpret_cast<unsigned char*>(out.data());
  bool good = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
              EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, chosen.key.data(), nonce) == 1 &&
              EVP_EncryptUpdate(c.ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(blob.data()), kHeaderBytes) == 1;
  size_t written = 0;
  // EVP lengths are int: feed large inputs in pieces.
  for (size_t at = 0; good && at < plain.size();) {
    // Each piece is at most 2^30 bytes so its length fits in an int.
    int piece = static_cast<int>(std::min<size_t>(plain.size() - at, 1 << 30));
    good = EVP_EncryptUpdate(c.ctx, out_bytes + written, &length, reinterpret_cast<const unsigned char*>(plain.data() + at), piece) == 1;
    written += static_cast<size_t>(length);
    at += static_cast<size_t>(piece);
  }
  good = good && EVP_EncryptFinal_ex(c.ctx, out_bytes + written, &length) == 1;
  written += static_cast<size_t>(length);
  good = good && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, out_bytes + written) == 1;
  if (!good) return fail("The data could not be protected (the cipher failed).");
  // GCM adds no padding, so written equals the plaintext size and the result keeps exactly the
  // ciphertext plus the 16-byte tag.
  out.resize(written + kTagBytes);
  return blob + out;
}

// Needs a blob of at least 30 bytes, which dpapi_transform checks first; the same header bytes are
// fed as associated data, so a changed format or store byte fails the tag.
Result<std::string> open_sealed(const Key& key, std::string_view blob) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  const unsigned char* nonce = bytes + kHeaderBytes;
  const unsigned char* cipher = nonce + kNonceBytes;
  size_t cipher_length = blob.size() - kHeaderBytes - kNonceBytes - kTagBytes;
  const unsigned char* tag = cipher + cipher_length;
  CipherContext c;
  std::string plain(cipher_length, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int length = 0;
  bool good = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
              EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) == 1 &&
              EVP_DecryptUpdate(c.ctx, nullptr, &length, bytes, kHeaderBytes) == 1;
  size_t written = 0;
  for (size_t at = 0; good && at < cipher_length;) {
    int piece = static_cast<int>(std::min<size_t>(cipher_length - at, 1 << 30));
    good = EVP_DecryptUpdate(c.ctx, out + written, &length, cipher + at, piece) == 1;
    written += static_cast<size_t>(length);
    at += static_cast<size_t>(piece);
  }
  // The expected tag must be set before DecryptFinal; a wrong key or any altered header,
  // ciphertext or tag byte ends in kTampered.
  good = good && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, const_cast<unsigned char*>(tag)) == 1 &&
         EVP_DecryptFinal_ex(c.ctx, out + written, &length) == 1;
  if (!good) return fail(kTampered);
  plain.resize(written + static_cast<size_t>(length));
  return plain;
}

}  // namespace

// A relative XDG_CONFIG_HOME is ignored and ~/.config used instead.
std::string protect_key_file_path() {
  std::string config;
  if (const char* xdg = ::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') config = xdg;
  else config = home_dir() + "/.config";
  return config + "/" + kAppIdentifier + "/protect.key";
}

// Pinning resets every cached key and probe; when the lock cannot be taken the pin is not set and
// nothing is reported.
void pin_protect_key_file(std::string path) {
  auto locked = keys().lock();
  if (!locked) return;
  Keys& state = **locked;
  state = Keys{};
  state.pinned_file = std::move(path);
}

// Inputs of 2^32 bytes or more are refused before the lock is taken. The whole transform, keyring
// calls of up to two seconds included, runs under the keys lock, so concurrent callers wait and
// share one key choice.
Result<std::string> dpapi_transform(std::string_view bytes, bool protect) {
  if (bytes.size() >= (uint64_t{1} << 32)) return fail(kCredentialStoreTooLarge);
  auto locked = TRY(keys().lock());
  Keys& state = *locked;
  if (protect) {
    ChosenKey chosen = TRY(key_for_protect(state));
    return seal(chosen, bytes);
  }
  // Length, format byte and store byte are checked before any key is fetched, so a malformed blob
  // never probes the keyring or reads the key file.
  if (bytes.size() < kHeaderBytes + kNonceBytes + kTagBytes) return fail(kTampered);
  if (static_cast<unsigned char>(bytes[0]) != kVersion) return fail(kUnknownVersion);
  unsigned char store = static_cast<unsigned char>(bytes[1]);
  if (store != kStoreKeyring && store != kStoreFile) return fail(kUnknownVersion);
  Key key = TRY(key_for_unprotect(state, store));
  return open_sealed(key, bytes);
}
