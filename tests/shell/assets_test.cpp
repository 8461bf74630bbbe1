/*
 * Tests the embedded front-end assets: the table packed from the built UI folder, the lookup that
 * normalises request paths and falls back to /index.html, the decoder's damage checks, and the
 * pack_assets tool run as a separate process. must_find wraps find_asset_in and turns a lookup
 * error into a test failure. The real table comes from embedded_ui_assets and asset_keys. The path
 * and decoding cases use asset_fixture_table instead, so their expected keys, types and sizes
 * follow that fixture folder's contents.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "testing/testing.h"

// The table packed from the fixture folder that tools/CMakeLists.txt writes.
std::span<const PackedAsset> asset_fixture_table();

namespace {

namespace fs = std::filesystem;
using testing_support::build_dir;
using testing_support::read_file;

// On failure it returns a default Asset, so the caller's next key check fails as well instead of
// dereferencing an error.
Asset must_find(std::span<const PackedAsset> table, std::string_view path) {
  auto found = find_asset_in(table, path);
  EXPECT_TRUE(found.has_value()) << path << ": " << (found ? "" : found.error());
  return found ? *found : Asset{};
}

// Every file of the built front end comes back byte for byte under its key, and nothing else is in
// the table: the packer walked the whole folder and the decoder undoes it.
TEST(EmbeddedAssets, HoldExactlyTheBuiltFolder) {
  // The built front-end folder in the build tree must exist; it is the reference the table is
  // compared against.
  const fs::path dist = build_dir() / "ui-dist";
  ASSERT_TRUE(fs::is_directory(dist)) << dist;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    // Keys are "/" plus the forward-slash path relative to the folder, so ui-dist/assets/x.js
    // becomes "/assets/x.js" on any platform.
    std::string key = "/" + entry.path().lexically_relative(dist).generic_string();
    on_disk.insert(key);
    Asset asset = must_find(embedded_ui_assets(), key);
    EXPECT_EQ(asset.key, key);
    EXPECT_EQ(asset.bytes, read_file(entry.path())) << key;
  }
  // Set equality proves the table holds no key without a file, and the key list must also come
  // back sorted.
  std::vector<std::string_view> keys = asset_keys();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), on_disk);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

// Only four extensions are pinned here, and the build must contain at least one script and one
// stylesheet.
TEST(EmbeddedAssets, ContentTypesFollowTheExtension) {
  int modules = 0, styles = 0;
  for (std::string_view key : asset_keys()) {
    Asset asset = must_find(embedded_ui_assets(), key);
    if (key.ends_with(".html")) {
      EXPECT_EQ(asset.content_type, "text/html") << key;
    }
    if (key.ends_with(".js")) {
      EXPECT_EQ(asset.content_type, "text/javascript") << key;
      ++modules;
    }
    if (key.ends_with(".css")) {
      EXPECT_EQ(asset.content_type, "text/css") << key;
      ++styles;
    }
    if (key.ends_with(".svg")) {
      EXPECT_EQ(asset.content_type, "image/svg+xml") << key;
    }
  }
  EXPECT_GT(modules, 0);
  EXPECT_GT(styles, 0);
}

// The pages the windows open, with the modules they name present in the table.
TEST(EmbeddedAssets, PagesNameTheirBundles) {
  struct Page {
    std::string key, title, lang, entry;
  };
  // Each page gives its title, its lang attribute and the prefix of the module it loads.
  for (const Page& page : {Page{"/index.html", "Quelto", "en", "main"}, Page{"/spoc.html", "Quelto SPOC", "de", "spoc"}}) {
    SCOPED_TRACE(page.key);
    Asset html = must_find(embedded_ui_assets(), page.key);
    EXPECT_EQ(html.key, page.key);
    EXPECT_NE(html.bytes.find("<title>" + page.title + "</title>"), std::string::npos);
    EXPECT_NE(html.bytes.find("lang=\"" + page.lang + "\""), std::string::npos);
    EXPECT_NE(html.bytes.find("data-theme=\"dark\""), std::string::npos);
    EXPECT_NE(html.bytes.find("<div id=\"root\"></div>"), std::string::npos);
    EXPECT_NE(html.bytes.find("href=\"/favicon.svg\""), std::string::npos);

    std::smatch entry;
    // The script name is matched by prefix and ".js" only, so a hashed bundle name such as
    // /assets/main-abc123.js still matches.
    const std::regex module_re("<script type=\"module\" crossorigin src=\"(/assets/" + page.entry + "-[^\"]+\\.js)\"");
    ASSERT_TRUE(std::regex_search(html.bytes, entry, module_re)) << html.bytes;
    EXPECT_EQ(must_find(embedded_ui_assets(), entry[1].str()).key, entry[1].str());

    // Every asset the page names is in the table under that exact name.
    const std::regex named("(?:src|href)=\"(/[^\"]+)\"");
    // Checking the returned key, not just success, matters because a missing path would still
    // succeed through the /index.html fallback.
    for (auto it = std::sregex_iterator(html.bytes.begin(), html.bytes.end(), named); it != std::sregex_iterator(); ++it) {
      std::string ref = (*it)[1].str();
      EXPECT_EQ(must_find(embedded_ui_assets(), ref).key, ref);
    }
  }
  // The main bundle (or the chunk it loads) answers the watchdog's probe; the assistant page's does not.
  std::string scripts;
  // All scripts are concatenated because the probe strings may sit in the entry bundle or in a
  // chunk it loads.
  for (std::string_view key : asset_keys())
    if (key.ends_with(".js")) scripts += must_find(embedded_ui_assets(), key).bytes;
  EXPECT_NE(scripts.find("__queltoPong"), std::string::npos);
  EXPECT_NE(scripts.find("prepare_frontend"), std::string::npos);
  EXPECT_NE(scripts.find("frontendId"), std::string::npos);

  Asset showroom = must_find(embedded_ui_assets(), "/showroom-preview.html");
  EXPECT_EQ(showroom.key, "/showroom-preview.html");
  EXPECT_NE(showroom.bytes.find("<title>Quelto Showroom Preview</title>"), std::string::npos);
  // The showroom preview page carries no script at all.
  EXPECT_EQ(showroom.bytes.find("<script"), std::string::npos);

  Asset mark = must_find(embedded_ui_assets(), "/favicon.svg");
  EXPECT_EQ(mark.content_type, "image/svg+xml");
  EXPECT_NE(mark.bytes.find("currentColor"), std::string::npos);
  EXPECT_NE(mark.bytes.find("viewBox=\"0 0 128 128\""), std::string::npos);
}

// Paths as a page or the address bar gives them.
TEST(AssetLookup, NormalisesPathsAndFallsBackToTheMainPage) {
  struct Case {
    std::string path, key;
  };
  // From the cases: query and fragment are stripped, a leading slash is added, and percent escapes
  // are decoded, while a lone % that decodes nothing stays literal (/100%.css). Keys are
  // case-sensitive and ".." does not climb. The raw odd name falls back because its literal "?"
  // starts a query and cuts the path short.
  const std::vector<Case> cases = {
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},
      {"/nested/deep/data.json", "/nested/deep/data.json"},
      {"nested/deep/data.json?v=3#top", "/nested/deep/data.json"},
      {"/empty.txt#", "/empty.txt"},
      {"/odd%20name%20%22quoted%22%20%5Cslash%5C%20%C3%BC%3F.txt", "/odd name \"quoted\" \\slash\\ \xC3\xBC?.txt"},
      {"/100%.css", "/100%.css"},
      {"/100%25.css", "/100%.css"},
      // Not keys: the main page answers.
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/settings/projects", "/index.html"},
      {"/nested/deep", "/index.html"},
      {"/nested/deep/", "/index.html"},
      {"/EMPTY.TXT", "/index.html"},
      {"/odd name \"quoted\" \\slash\\ \xC3\xBC?.txt", "/index.html"},
      {"/%", "/index.html"},
      {"/%zz", "/index.html"},
      {"/%00", "/index.html"},
      {"/../index.html", "/index.html"},
  };
  for (const Case& c : cases) {
    // The fallback counts as found, so must_find passes and only the key shows which asset
    // answered.
    Asset asset = must_find(asset_fixture_table(), c.path);
    EXPECT_EQ(asset.key, c.key) << c.path;
  }
  // An unknown path gets the main page's bytes and type, not an error.
  Asset main = must_find(asset_fixture_table(), "/no/such/file.js");
  EXPECT_EQ(main.content_type, "text/html");
  EXPECT_EQ(main.bytes, "<!doctype html><title>Fixture main page</title>\n");
}

TEST(AssetLookup, DecodesEveryKindOfFile) {
  struct Case {
    std::string key, type;
    // large.txt has 50000 lines of 43 bytes each, 2150000 bytes in all, so its first and last
    // lines are checked as well as the size.
    size_t size;
  };
  // /Font.TTF still maps to font/ttf, so content types ignore case even though key lookup does
  // not.
  const std::vector<Case> cases = {
      {"/empty.txt", "text/plain", 0},
      {"/large.txt", "text/plain", 50000 * 43},
      {"/nested/deep/data.json", "application/json", 17},
      {"/Font.TTF", "font/ttf", 17},
      {"/noext", "application/octet-stream", 11},
      {"/100%.css", "text/css", 3},
  };
  for (const Case& c : cases) {
    Asset asset = must_find(asset_fixture_table(), c.key);
    EXPECT_EQ(asset.key, c.key);
    EXPECT_EQ(asset.content_type, c.type) << c.key;
    EXPECT_EQ(asset.bytes.size(), c.size) << c.key;
  }
  Asset large = must_find(asset_fixture_table(), "/large.txt");
  EXPECT_EQ(large.bytes.substr(0, 43), "Large file line with some text 0123456789.\n");
  EXPECT_EQ(large.bytes.substr(large.bytes.size() - 43), "Large file line with some text 0123456789.\n");
}

// A cut stream, one that decodes to another size than the file's, and a table without a main page are errors
// with a sentence, never a crash or a short file.
TEST(AssetLookup, ReportsDamageAndAMissingMainPage) {
  std::span<const PackedAsset> fixture = asset_fixture_table();
  const PackedAsset* json = nullptr;
  for (const PackedAsset& entry : fixture)
    if (entry.key == "/nested/deep/data.json") json = &entry;
  ASSERT_NE(json, nullptr);

  // The json entry's stream is reused as /index.html so each damaged table has a main page and the
  // error concerns /x.json alone.
  const PackedAsset index{"/index.html", "text/html", json->data, json->size, json->plain_size};

  // The three tables cut the stream in half, or claim a decoded size one byte short or one byte
  // long; all must give the same sentence.
  const std::vector<std::vector<PackedAsset>> damaged = {
      {index, {"/x.json", "application/json", json->data, json->size / 2, json->plain_size}},
      {index, {"/x.json", "application/json", json->data, json->size, json->plain_size - 1}},
      {index, {"/x.json", "application/json", json->data, json->size, json->plain_size + 1}},
  };
  for (const auto& table : damaged) {
    auto found = find_asset_in(table, "/x.json");
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error(), "The embedded front-end file /x.json is damaged and cannot be shown. Rebuild the program.");
  }

  // Without /index.html a present key is still found, but an absent one has nothing to fall back
  // to, and an empty table fails outright.
  const std::vector<PackedAsset> no_main = {{"/a.json", "application/json", json->data, json->size, json->plain_size}};
  EXPECT_TRUE(find_asset_in(no_main, "/a.json").has_value());
  auto missing = find_asset_in(no_main, "/b.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "The embedded front end has no main page /index.html. Rebuild the program.");
  EXPECT_FALSE(find_asset_in({}, "/index.html").has_value());
}

// The packer run by hand: clear sentences for what it cannot pack, and a failed run keeps the
// previous output.
TEST(AssetPacker, RefusesWhatItCannotPack) {
  testing_support::TempDir dir;
  const fs::path packer = build_dir() / "tools" / "pack_assets";
  ASSERT_TRUE(fs::exists(packer)) << packer;
  const std::string out = (dir / "out.cpp").string();
  // The output starts as "previous" so each failed run can be shown to leave it untouched.
  testing_support::write_file(dir / "out.cpp", "previous");
  fs::create_directories(dir / "empty");

  struct Case {
    std::string args, message;
  };
  // The arguments are folder, output file and function name, each quoted for the shell.
  const std::vector<Case> cases = {
      {"'" + (dir / "missing").string() + "' '" + out + "' table", "does not exist; build the front end first."},
      {"'" + (dir / "empty").string() + "' '" + out + "' table", "holds no files to pack."},
      {"'" + (dir / "empty").string() + "' '" + out + "' 'bad name'", "is no C++ identifier."},
      {"only-one-argument", "usage: pack_assets FOLDER OUTPUT.cpp FUNCTION"},
  };
  for (const Case& c : cases) {
    // Each refusal must end with a non-zero status and the sentence somewhere in the captured
    // output.
    auto ran = testing_support::run_shell("'" + packer.string() + "' " + c.args);
    EXPECT_NE(ran.status, 0) << c.args;
    EXPECT_NE(ran.output.find(c.message), std::string::npos) << ran.output;
    EXPECT_EQ(read_file(dir / "out.cpp"), "previous");
  }

  // A link inside the folder is not followed out of it.
  fs::create_directories(dir / "site");
  testing_support::write_file(dir / "site" / "index.html", "<p>hi</p>");
  testing_support::write_file(dir / "secret.txt", "outside");
  // A file link points outside the folder and a directory link points to its parent; neither the
  // file's name nor the path through the link may reach the output.
  fs::create_symlink(dir / "secret.txt", dir / "site" / "secret.txt");
  fs::create_directory_symlink(dir.path(), dir / "site" / "up");
  auto ran = testing_support::run_shell("'" + packer.string() + "' '" + (dir / "site").string() + "' '" + out + "' table");
  ASSERT_EQ(ran.status, 0) << ran.output;
  std::string source = read_file(dir / "out.cpp");
  EXPECT_NE(source.find("\"/index.html\""), std::string::npos);
  EXPECT_EQ(source.find("secret"), std::string::npos);
  EXPECT_EQ(source.find("/up/"), std::string::npos);
  // The generated accessor takes the name given as the third argument.
  EXPECT_NE(source.find("std::span<const PackedAsset> table()"), std::string::npos);
}

}  // namespace
