/*
 * Checks the helpers that keep files, folders and keys private to the owner, each by calling them
 * on a fresh temporary folder and reading the result back from the filesystem. Creation,
 * permission narrowing and linking are tested against symlinks, missing parents and existing
 * paths, with each refusal's error text checked. The run-folder sweep is checked against folders
 * named for live, reused, finished and other-boot processes. The protection tests pin the key file
 * inside the temporary folder before every test, then check round trips, tampering, version and
 * store refusals, and that a damaged or missing key file is never rewritten.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/private_files.h"
#include "platform/proc_stat.h"
#include "platform/protect.h"
#include "testing/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

mode_t mode_of(const fs::path& path) {
  // lstat reads the entry itself, so a symlink reports its own mode rather than its target's; if
  // the call fails, the zeroed struct makes the result 0.
  struct stat info {};
  ::lstat(path.c_str(), &info);
  // 07777 keeps the permission bits plus setuid, setgid and sticky, so a test also fails if any of
  // those were set.
  return info.st_mode & 07777;
}

TEST(PrivateFiles, ExclusiveOwnerOnlyCreation) {
  TempDir dir;
  // With umask 0 nothing is masked off, so a 0600 result can only come from the mode
  // create_private_file asks for itself.
  mode_t old_mask = ::umask(0);  // a permissive umask must not widen the file
  auto file = create_private_file((dir / "secret").string());
  ::umask(old_mask);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(::write(file->get(), "x", 1), 1);
  EXPECT_EQ(mode_of(dir / "secret"), 0600);

  // The target's content and the dangling link's missing target are checked after the loop, to
  // prove no refused create wrote through a link.
  testing_support::write_file(dir / "target", "victim");
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  struct Case {
    const char* what;
    fs::path path;
    std::string error;
  };
  // An existing file, a symlink to a file and a dangling symlink all give EEXIST, so creation is
  // exclusive and never follows a link, even to a path that does not exist yet.
  std::vector<Case> cases = {
      {"second exclusive create", dir / "secret", "File exists (os error 17)"},
      {"symlink to a file", dir / "link", "File exists (os error 17)"},
      {"dangling symlink", dir / "dangling", "File exists (os error 17)"},
      {"missing folder", dir / "absent" / "x", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto again = create_private_file(c.path.string());
    ASSERT_FALSE(again) << c.what;
    EXPECT_EQ(again.error(), c.error) << c.what;
  }
  EXPECT_EQ(testing_support::read_file(dir / "target"), "victim");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(PrivateFiles, RestrictToOwner) {
  TempDir dir;
  testing_support::write_file(dir / "plain", "x");
  ::chmod((dir / "plain").c_str(), 0644);
  testing_support::write_file(dir / "script", "x");
  ::chmod((dir / "script").c_str(), 0755);
  fs::create_directory(dir / "folder");
  ::chmod((dir / "folder").c_str(), 0755);
  testing_support::write_file(dir / "target", "x");
  ::chmod((dir / "target").c_str(), 0644);
  fs::create_symlink(dir / "target", dir / "link");
  struct Case {
    fs::path path;
    mode_t mode;
  };
  // Each mode keeps only the owner bits: 0644 becomes 0600 and 0755 becomes 0700, for files and
  // folders alike.
  for (const auto& c : std::vector<Case>{{dir / "plain", 0600}, {dir / "script", 0700}, {dir / "folder", 0700}}) {
    ASSERT_TRUE(restrict_to_owner(c.path.string())) << c.path;
    EXPECT_EQ(mode_of(c.path), c.mode) << c.path;
  }
  // The link is refused with ELOOP instead of being followed, and the target keeps its 0644 mode.
  Status through_link = restrict_to_owner((dir / "link").string());
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(mode_of(dir / "target"), 0644);  // never followed
  // A missing path fails rather than being created.
  EXPECT_FALSE(restrict_to_owner((dir / "absent").string()));
}

TEST(PrivateFiles, Junctions) {
  TempDir dir;
  fs::create_directory(dir / "shared");
  fs::create_directory(dir / "existing");
  testing_support::write_file(dir / "existing" / "keep", "k");
  struct Case {
    const char* what;
    std::string target;
    fs::path link;
    std::string error;        // "" for success
    std::string points_to;    // for success
  };
  std::string cwd = fs::current_path().string();
  // Relative targets are made absolute against the current folder and normalised lexically, so
  // some/where/../folder reads back as cwd/some/folder; the target need not exist, but an empty
  // target, an existing link path or a missing parent folder is refused.
  std::vector<Case> cases = {
      {"absolute target", (dir / "shared").string(), dir / "a", "", (dir / "shared").string()},
      {"relative target is made absolute", "some/where/../folder", dir / "b", "", cwd + "/some/folder"},
      {"target need not exist", (dir / "later").string(), dir / "c", "", (dir / "later").string()},
      {"empty target", "", dir / "d", "cannot make an empty path absolute", ""},
      {"existing link folder", (dir / "shared").string(), dir / "existing", "File exists (os error 17)", ""},
      {"missing parent", (dir / "shared").string(), dir / "none" / "e", "No such file or directory (os error 2)", ""},
  };
  for (const auto& c : cases) {
    Status made = make_junction(c.target, c.link.string());
    if (c.error.empty()) {
      ASSERT_TRUE(made) << c.what << ": " << made.error();
      EXPECT_EQ(fs::read_symlink(c.link).string(), c.points_to) << c.what;
    } else {
      ASSERT_FALSE(made) << c.what;
      EXPECT_EQ(made.error(), c.error) << c.what;
    }
  }
  // The refused link over an existing folder must leave that folder's contents unchanged, and the
  // refused empty-target link must not exist.
  EXPECT_EQ(testing_support::read_file(dir / "existing" / "keep"), "k");
  EXPECT_FALSE(fs::exists(dir / "d"));
  EXPECT_TRUE(fs::is_directory(dir / "a"));  // a link to a folder reads as the folder
}

TEST(PrivateRunFolders, OwnFolderAndStaleSweep) {
  TempDir parent;
  // Folder names carry the first eight characters of the boot id, a pid and that process's start
  // ticks; a folder counts as live only when all three match a running process.
  auto self = process_identity(static_cast<uint32_t>(::getpid())).value();
  std::string boot = current_boot_id().substr(0, 8);
  auto make = [&](const std::string& name) {
    fs::create_directory(parent / name);
    testing_support::write_file(parent / name / "quelto-mcp-x.json", "{\"secret\":1}");
    return parent / name;
  };
  fs::path live = make(fmt::format("quelto-run-{}-{}-{}", boot, self.pid, self.start_ticks));
  // Same pid and boot but start ticks one higher: the pid is treated as reused by another process,
  // so this folder is stale.
  fs::path dead = make(fmt::format("quelto-run-{}-{}-{}", boot, self.pid, self.start_ticks + 1));  // reused pid
  fs::path gone = make(fmt::format("quelto-run-{}-{}-{}", boot, 0x7FFFFFF0u, 5));
  fs::path other_boot = make(fmt::format("quelto-run-{}-{}-{}", "00000000", self.pid, self.start_ticks));
  fs::path foreign = make(fmt::format("quelto-run-{}-{}-{}", boot, 0x7FFFFFF1u, 5));
  // Changing a folder's owner to another uid needs privilege, so the test asserts it succeeded;
  // the sweep must keep a folder it does not own.
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);  // another user's folder is never touched
  fs::path unrelated = make("quelto-runner");
  fs::path link_target = make("target");
  // A symlink that matches the name pattern must not be swept, and its target's file must survive.
  fs::create_directory_symlink(link_target, parent / fmt::format("quelto-run-{}-{}-{}", boot, 0x7FFFFFF2u, 5));

  sweep_stale_private_run_folders(parent.path().string());
  EXPECT_TRUE(fs::exists(live));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_FALSE(fs::exists(other_boot));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_TRUE(fs::exists(link_target / "quelto-mcp-x.json"));  // a link is not a folder of ours

  auto folder = private_run_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(mode_of(*folder), 0700);
  // A second call returns the same folder, so the folder is made once and reused.
  EXPECT_EQ(private_run_folder().value(), *folder);
}

class Protection : public ::testing::Test {
 protected:
  // Pinning the key path into the temporary folder keeps every test away from any other key file.
  void SetUp() override { pin_protect_key_file((dir / "keys" / "protect.key").string()); }
  TempDir dir;
};

TEST_F(Protection, RoundTripAndRefusals) {
  // One MiB filled with i*7 truncated to a byte, so the bytes cycle through all values.
  std::string large(1 << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  for (const std::string& plain : {std::string(), std::string("secret"), std::string("\0\1\2\xff", 4), large}) {
    auto blob = dpapi_transform(plain, true);
    ASSERT_TRUE(blob) << blob.error();
    // The plaintext must not appear inside the blob; an empty plaintext would match at position
    // zero anywhere, so it checks instead that the blob starts with a fixed two-byte prefix.
    EXPECT_EQ(blob->find(plain.empty() ? "\x01\x02" : plain), plain.empty() ? 0u : std::string::npos);
    auto back = dpapi_transform(*blob, false);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(*back == plain);
  }
  // The first transform created the key file 0600 inside a 0700 folder.
  EXPECT_EQ(mode_of(dir / "keys" / "protect.key"), 0600);
  EXPECT_EQ(mode_of(dir / "keys"), 0700);

  std::string blob = dpapi_transform("the secret", true).value();
  const std::string tampered_text =
      "The protected data could not be read: it was changed or damaged, or protected with another key.";
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  // Returns a copy of the blob with the lowest bit of one byte flipped.
  auto flipped = [&](size_t at) {
    std::string copy = blob;
    copy[at] = static_cast<char>(copy[at] ^ 0x01);
    return copy;
  };
  // Flipped, truncated and too-short blobs all give the same tampering text, while an unknown
  // first byte or a changed second byte each get their own sentence.
  std::vector<Case> cases = {
      {"ciphertext", flipped(2 + 12 + 3), tampered_text},
      {"nonce", flipped(2 + 1), tampered_text},
      {"tag", flipped(blob.size() - 1), tampered_text},
      {"truncated", blob.substr(0, blob.size() - 1), tampered_text},
      {"too short", blob.substr(0, 10), tampered_text},
      {"unknown version", "\x07" + blob.substr(1),
       "The protected data has a form this version of Quelto does not know; open it with the version that wrote it."},
      {"keyring store while the keyring is not used", blob.substr(0, 1) + "\x01" + blob.substr(2),
       "The protected data is locked with a key in the desktop keyring, which does not answer; unlock or start the "
       "keyring and try again."},
  };
  for (const auto& c : cases) {
    auto opened = dpapi_transform(c.bytes, false);
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error(), c.error) << c.what;
  }
}

TEST_F(Protection, KeysAreNeverReplaced) {
  fs::path key = dir / "keys" / "protect.key";
  std::string blob = dpapi_transform("kept", true).value();
  std::string key_text = testing_support::read_file(key);

  // Another process of ours sees the same key.
  pin_protect_key_file(key.string());
  EXPECT_EQ(dpapi_transform(blob, false).value(), "kept");

  // A damaged key file is refused and left as it is.
  testing_support::write_file(key, "not a key");
  pin_protect_key_file(key.string());
  auto damaged = dpapi_transform("new", true);
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().find("is damaged"), std::string::npos) << damaged.error();
  EXPECT_EQ(testing_support::read_file(key), "not a key");

  // A missing key file: reading fails with a sentence and makes no new key.
  fs::remove(key);
  pin_protect_key_file(key.string());
  auto missing = dpapi_transform(blob, false);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("which is missing"), std::string::npos) << missing.error();
  EXPECT_FALSE(fs::exists(key));
  testing_support::write_file(key, key_text);
  pin_protect_key_file(key.string());
  EXPECT_EQ(dpapi_transform(blob, false).value(), "kept");
}

}  // namespace
