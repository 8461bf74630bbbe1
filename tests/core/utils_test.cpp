/*
 * Checks the core helpers through table-driven cases: home and application-data paths, environment
 * flags and tokens, UTF-8 validity, UUID and random identifiers, Base64, hex and SHA-256, RFC 3339
 * time text, local time, and the recent-events trail. Cases that depend on the environment run
 * inside EnvSet values. Each EnvSet changes one variable and restores it when its scope ends, so a
 * case sees only the variables it lists and later tests see the process's own. Time cases build
 * instants with the at helper from seconds and nanoseconds since the Unix epoch. Most checks
 * compare the whole expected text, so any change in digits, padding or wording fails.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/env.h"
#include "core/ids.h"
#include "core/paths.h"
#include "core/recent_events.h"
#include "core/time_text.h"
#include "core/utf8.h"
#include "testing/testing.h"

namespace {

using namespace std::chrono;
using testing_support::TempDir;
using testing_support::TempHome;

// Sets or clears one environment variable for the life of the value.
struct EnvSet {
  // Saves the variable's current value, if it has one, before changing it. A nullopt value unsets
  // the variable instead of setting it to empty, so cases can tell unset apart from empty.
  EnvSet(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // Puts back exactly what the constructor found: the old value, or no variable at all when none
  // was set. Locals are destroyed in reverse order, so several EnvSet values unwind cleanly.
  ~EnvSet() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  // Only the pointer is kept, so the name must outlive this value; the tests pass string literals.
  const char* name_;
  // Empty when the variable was unset at construction, which the destructor reads as "unset it
  // again".
  std::optional<std::string> old_;
};

// ---- home folder, "~" and the application-data folder

TEST(Paths, ExpandHomeReplacesOnlyALeadingTilde) {
  // One row per environment: the USERPROFILE and HOME values (nullopt means unset), the path
  // given, and the path expected.
  struct Case {
    std::optional<std::string> profile, home;
    std::string input, expected;
  };
  // Only a leading '~' is replaced, and the home text is joined to the rest as it stands. With
  // HOME "/h", "~alice" becomes "/halice". With no home at all, "~/a" becomes just "/a".
  const std::vector<Case> cases = {
      {std::nullopt, "/h", "~", "/h"},
      {std::nullopt, "/h", "~/work/x", "/h/work/x"},
      {std::nullopt, "/h", "~alice", "/halice"},  // nothing inserted
      {"/p", "/h", "~/a", "/p/a"},                // USERPROFILE first
      {std::nullopt, std::nullopt, "~/a", "/a"},  // no home: the rest alone
      {std::nullopt, "/h", "", ""},
      {std::nullopt, "/h", "a/~/b", "a/~/b"},
      {std::nullopt, "/h", " ~/a", " ~/a"},
      {std::nullopt, "/h", "/abs", "/abs"},
  };
  // Both EnvSet values live for one iteration only, so each case starts from its own pair and the
  // real values return after the loop.
  for (const auto& c : cases) {
    EnvSet profile("USERPROFILE", c.profile);
    EnvSet home("HOME", c.home);
    EXPECT_EQ(expand_home(c.input), c.expected) << "input " << c.input;
  }
  // When USERPROFILE holds bytes that are not valid text, home_dir falls back to HOME instead of
  // returning them.
  EnvSet profile("USERPROFILE", "\xff\xfe");  // not text: HOME takes over
  EnvSet home("HOME", "/h");
  EXPECT_EQ(home_dir(), "/h");
}

TEST(Paths, AppDataFolderFollowsXdgDataHomeElseTheHomeFolder) {
  // TempHome gives the test a home folder under a temporary directory, and the fallback
  // expectation below is built from its path.
  TempHome temp_home;
  const std::string home = temp_home.dir.path().string();
  {
    // An absolute XDG_DATA_HOME is used directly as the base, with the application folder name
    // appended.
    EnvSet data("XDG_DATA_HOME", "/data/share");
    EXPECT_EQ(app_data_dir().value(), std::filesystem::path("/data/share/com.brenikwrenfold.quelto"));
  }
  // Unset, relative and empty XDG_DATA_HOME values all count as absent, so each one falls back to
  // .local/share under the home folder.
  for (std::optional<std::string> data : {std::optional<std::string>(), std::optional<std::string>("relative/x"),
                                          std::optional<std::string>("")}) {
    EnvSet xdg("XDG_DATA_HOME", data);
    EXPECT_EQ(app_data_dir().value(), std::filesystem::path(home) / ".local/share/com.brenikwrenfold.quelto");
  }
  // With neither XDG_DATA_HOME nor HOME set there is no base to build on, and the error sentence
  // must name HOME.
  EnvSet xdg("XDG_DATA_HOME", std::nullopt);
  EnvSet no_home("HOME", std::nullopt);
  auto missing = app_data_dir();
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("HOME"), std::string::npos) << missing.error();
}

// create_folder_all creates missing parents and succeeds again on a folder that already exists. It
// fails when a path component is a regular file, and the error text then carries the OS error
// number in the form "(os error N)".
TEST(Paths, CreateFolderAllMakesParentsAndRefusesAFile) {
  TempDir dir;
  EXPECT_TRUE(create_folder_all(dir / "a/b/c"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(create_folder_all(dir / "a/b/c"));  // exists already
  testing_support::write_file(dir / "file", "x");
  auto refused = create_folder_all(dir / "file/sub");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("(os error "), std::string::npos) << refused.error();
}

// ---- environment

TEST(Env, FlagIsOnUnlessUnsetEmptyZeroOrFalse) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  // Only unset, blank, "0" or "false" after trimming read as off. The comparison is
  // case-sensitive, so "FALSE" and "False" are on, and so are "00" and "no". Trimming also removes
  // Unicode spaces around the value, and a value that is not valid UTF-8 reads as off.
  const std::vector<Case> cases = {
      {std::nullopt, false}, {"", false},     {"  \t\n", false},  {"0", false},          {" 0 ", false},
      {"false", false},      {"\u00a0false\u2003", false},         {"1", true},          {"true", true},
      {"FALSE", true},       {"False", true}, {"no", true},        {"00", true},         {"\xff", false},
  };
  for (const auto& c : cases) {
    EnvSet var("QUELTO_TEST_FLAG", c.value);
    EXPECT_EQ(env_flag("QUELTO_TEST_FLAG"), c.on) << "value " << c.value.value_or("<unset>");
  }
}

// A value gives text only when, after trimming whitespace at both ends (Unicode spaces included),
// it is one non-empty, valid UTF-8 token. It must have no inner whitespace, no ASCII control
// characters and no C1 control characters. Anything else, unset included, gives nullopt.
TEST(Env, TextIsOneTrimmedTokenOrNothing) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"sk-123", "sk-123"},
      {"  sk-123 \n", "sk-123"},
      {"\u00a0tok\u3000", "tok"},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"two words", std::nullopt},
      {"a\tb", std::nullopt},
      {"a\u00a0b", std::nullopt},  // no-break space inside
      {"a\x01" "b", std::nullopt},
      {"a\x7f" "b", std::nullopt},
      {"a\u0085b", std::nullopt},  // C1 control
      {"\xc3\x28", std::nullopt},  // not UTF-8
      {"ключ", "ключ"},
  };
  for (const auto& c : cases) {
    EnvSet var("QUELTO_TEST_TEXT", c.value);
    EXPECT_EQ(env_text("QUELTO_TEST_TEXT"), c.text) << "value " << c.value.value_or("<unset>");
  }
}

// The embedded-NUL case is built with an explicit length of 3, because a plain literal would end
// at the NUL; all three bytes must count as valid.
TEST(Utf8, ValidityFollowsTheStandard) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},           {"abc", true},          {"\u00fc\u20ac\U0001F600", true}, {"\xc3", false},
      {"\xc0\xaf", false},  {"\xe0\x80\xaf", false}, {"\xed\xa0\x80", false},         {"\xf4\x90\x80\x80", false},
      {"\xff", false},      {"\x80", false},         {std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_valid(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

// ---- identifiers

TEST(Ids, UuidV4IsLowerCaseHyphenatedVersion4AndFresh) {
  // Version 4 shape: lower-case hex in 8-4-4-4-12 groups, a '4' leading the third group, and one
  // of 8, 9, a or b leading the fourth.
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  // 500 fresh identifiers must all differ, so the final size of the set checks that no two are the
  // same.
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    std::string id = uuid_v4();
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    ASSERT_TRUE(parses_as_uuid(id));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 500u);
}

TEST(Ids, UuidTextAndParsing) {
  const uint8_t bytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(uuid_text(bytes), "00112233-4455-6677-8899-aabbccddeeff");
  struct Case {
    std::string text;
    bool uuid;
  };
  // parses_as_uuid accepts upper-case hex and the 32-digit form without hyphens. It refuses a
  // short last group, hyphens in the wrong places, a non-hex digit, empty text and surrounding
  // braces.
  const std::vector<Case> cases = {
      {"00112233-4455-6677-8899-aabbccddeeff", true}, {"00112233-4455-6677-8899-AABBCCDDEEFF", true},
      {"00112233445566778899aabbccddeeff", true},     {"00112233-4455-6677-8899-aabbccddeef", false},
      {"0011223-34455-6677-8899-aabbccddeeff", false}, {"00112233-4455-6677-8899-aabbccddeefg", false},
      {"", false},                                     {"{00112233-4455-6677-8899-aabbccddeeff}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parses_as_uuid(c.text), c.uuid) << c.text;
}

// random_hex(16) gives 32 lower-case digits, two per byte, and two calls must differ. random_bytes
// gives back exactly the length asked for, from 0 up to 3000.
TEST(Ids, RandomHexHasTwoDigitsPerByte) {
  std::string a = random_hex(16).value();
  std::string b = random_hex(16).value();
  EXPECT_TRUE(std::regex_match(a, std::regex("^[0-9a-f]{32}$"))) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(random_bytes(0).value(), "");
  EXPECT_EQ(random_bytes(3000).value().size(), 3000u);
}

// ---- Base64, hex and SHA-256

TEST(Codec, Base64EncodesTheStandardVectors) {
  // Each pair is raw bytes and their Base64 text. Lengths 0 to 6 cover endings with two, one and
  // no '=' characters, and the last pair exercises the '+' and '/' letters.
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text).value(), bytes) << text;
  }
  // Three rounds of every byte value make 768 bytes. Prefixes of length 0, 37, 74, up to 740 must
  // round-trip, and since 37 leaves a remainder of 1 when divided by 3, every remainder of the
  // length modulo 3 is covered.
  std::string all;
  for (int repeat = 0; repeat < 3; ++repeat)
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (size_t length = 0; length <= all.size(); length += 37)
    EXPECT_EQ(base64_decode(base64_encode(all.substr(0, length))).value(), all.substr(0, length));
}

TEST(Codec, Base64DecodingRefusesNonCanonicalText) {
  struct Case {
    std::string text;
    std::string says;  // a piece of the sentence
  };
  // Decoding refuses lengths that are not a multiple of four and the non-canonical endings "Zh=="
  // and "Zm9=". It also refuses '=' anywhere but the end, spaces, line breaks, the '-' and '_'
  // letters and a NUL byte. For a bad character, the error names the byte and its offset.
  const std::vector<Case> cases = {
      {"Zg", "length"},           {"Zg=", "length"},          {"Zm9vY", "length"},
      {"Zh==", "canonical"},      {"Zm9=", "canonical"},      {"Zg==Zg==", "padding at offset 2"},
      {"Z===", "padding at offset 1"}, {"====", "padding at offset 0"}, {"Zm 9", "offset 2"},
      {"Zm9v\n", "length"},       {"Zm9v\nAAA", "offset 4"}, {"-_8=", "'-' at offset 0"},
      {std::string("Zm\0v", 4), "0x00 at offset 2"},
  };
  // Only a piece of the error sentence is compared, so its wording may change, but the cause and
  // the offset must stay.
  for (const auto& c : cases) {
    auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded) << testing::PrintToString(c.text);
    EXPECT_NE(decoded.error().find(c.says), std::string::npos) << decoded.error();
  }
}

TEST(Codec, Sha256MatchesKnownDigestsWholeOrInPieces) {
  // The empty text and "abc" are checked against their well-known digests.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Feeding "a", an empty piece and then "bc" must give the same digest as "abc" in one call, so
  // neither piece boundaries nor empty feeds change the result.
  Sha256 pieces;
  pieces.feed("a");
  pieces.feed("");
  pieces.feed("bc");
  EXPECT_EQ(pieces.finish(), sha256_bytes("abc"));
  // hex_lower keeps leading zeros, two digits per byte. The NUL byte stays in the input because of
  // the explicit length of 4.
  EXPECT_EQ(hex_lower(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");

  TempDir dir;
  std::string big(200'000, 'q');
  testing_support::write_file(dir / "f.bin", big);
  // The digest of a file must equal the digest of the same 200,000 bytes held in memory.
  EXPECT_EQ(sha256_file_hex(dir / "f.bin").value(), sha256_hex(big));
  auto missing = sha256_file_hex(dir / "nope");
  ASSERT_FALSE(missing);
  // A missing file gives the system's message followed by the OS error number in parentheses.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// ---- time texts

SystemTime at(int64_t seconds, int64_t nanos = 0) {
  // Builds an instant from whole seconds since the Unix epoch plus nanoseconds. Negative seconds
  // reach before 1970, and duration_cast truncates the nanoseconds to the system clock's own tick.
  return SystemTime(duration_cast<system_clock::duration>(std::chrono::seconds(seconds) + nanoseconds(nanos)));
}

TEST(TimeText, Rfc3339UtcShowsTheFewestDigitGroups) {
  struct Case {
    SystemTime time;
    // Auto shows the fewest groups of three fraction digits that keep the value, Millis always
    // shows three, and None shows none. zulu picks "Z" over "+00:00".
    SecondDigits digits;
    bool zulu;
    std::string text;
  };
  const int64_t y2030 = 1893456000;  // 2030-01-01T00:00:00Z
  // 0.5 s shows ".500", 0.123456 s shows ".123456", and 1 ns needs all nine digits. Millis cuts
  // 0.123456789 s to ".123" without rounding. at(-1, 500'000'000) is half a second before the
  // epoch, so it prints 1969-12-31T23:59:59.500Z.
  const std::vector<Case> cases = {
      {at(0), SecondDigits::Auto, false, "1970-01-01T00:00:00+00:00"},
      {at(y2030, 500'000'000), SecondDigits::Auto, false, "2030-01-01T00:00:00.500+00:00"},
      {at(y2030, 123'456'000), SecondDigits::Auto, false, "2030-01-01T00:00:00.123456+00:00"},
      {at(y2030, 1), SecondDigits::Auto, false, "2030-01-01T00:00:00.000000001+00:00"},
      {at(y2030 + 86399, 999'000'000), SecondDigits::Millis, true, "2030-01-01T23:59:59.999Z"},
      {at(y2030, 123'456'789), SecondDigits::Millis, true, "2030-01-01T00:00:00.123Z"},
      {at(y2030, 123'456'789), SecondDigits::None, false, "2030-01-01T00:00:00+00:00"},
      {at(951782400), SecondDigits::Auto, false, "2000-02-29T00:00:00+00:00"},
      {at(-1, 500'000'000), SecondDigits::Auto, true, "1969-12-31T23:59:59.500Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(c.time, c.digits, c.zulu), c.text);
}

TEST(TimeText, ParsesRfc3339AsAnInstant) {
  const int64_t y2030 = 1893456000;
  struct Case {
    std::string text;
    std::optional<Rfc3339Instant> instant;
  };
  // Lower-case 't' and 'z' and a space separator are accepted. The offset is subtracted to reach
  // UTC, so 01:00+01:00 and 18:30-05:30 on the day before both land on y2030. Fractions longer
  // than nine digits are cut to nanoseconds, and a leap second 60 reads as the second before it.
  const std::vector<Case> cases = {
      {"2030-01-01T00:00:00Z", Rfc3339Instant{y2030, 0}},
      {"2030-01-01T01:00:00+01:00", Rfc3339Instant{y2030, 0}},
      {"2029-12-31T18:30:00-05:30", Rfc3339Instant{y2030, 0}},
      {"2030-01-01t00:00:00z", Rfc3339Instant{y2030, 0}},
      {"2030-01-01 00:00:00Z", Rfc3339Instant{y2030, 0}},
      {"2030-01-01T00:00:00.5Z", Rfc3339Instant{y2030, 500'000'000}},
      {"2030-01-01T00:00:00.1234567891Z", Rfc3339Instant{y2030, 123'456'789}},
      {"2024-02-29T12:00:00Z", Rfc3339Instant{1709208000, 0}},
      {"1969-12-31T23:59:59.25Z", Rfc3339Instant{-1, 250'000'000}},
      {"2016-12-31T23:59:60Z", Rfc3339Instant{1483228799, 0}},
      {"2030-01-01", std::nullopt},
      {"2030-01-01T00:00:00", std::nullopt},
      {" 2030-01-01T00:00:00Z", std::nullopt},
      {"2030-01-01T00:00:00Z ", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2030-13-01T00:00:00Z", std::nullopt},
      {"2030-01-01T24:00:00Z", std::nullopt},
      {"2030-01-01T00:00:00.Z", std::nullopt},
      {"2030-01-01T00:00:00+0100", std::nullopt},
      {"2030-01-01T00:00:00+24:00", std::nullopt},
      {"2030-1-01T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  // Refused inputs include a missing time or zone, outer spaces, February 29 in a non-leap year,
  // month 13, hour 24, an empty fraction, an offset without a colon or of 24 hours, and a
  // one-digit month.
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.instant) << c.text;
  // What we write, we read back.
  SystemTime now = system_clock::now();
  // Written with the default digits and read back, the time must equal now at the clock's
  // resolution, so the default text loses no digit the system clock has.
  auto back = parse_rfc3339(rfc3339_utc(now));
  ASSERT_TRUE(back);
  EXPECT_EQ(at(back->seconds, back->nanos), time_point_cast<system_clock::duration>(now));
  // Rfc3339Instant orders by time, so within one second the larger fraction sorts later.
  EXPECT_LT(*parse_rfc3339("2030-01-01T00:00:00.1Z"), *parse_rfc3339("2030-01-01T00:00:00.2Z"));
}

TEST(TimeText, UnixCountsReadTheSystemClock) {
  auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // unix_millis_now lies between two clock readings taken just before and after it.
  uint64_t millis = unix_millis_now();
  auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(millis, static_cast<uint64_t>(before));
  EXPECT_LE(millis, static_cast<uint64_t>(after));
  // Whole seconds drop the fraction, so now_unix_seconds is only checked against the later reading
  // divided by 1000.
  EXPECT_LE(now_unix_seconds(), static_cast<uint64_t>(after / 1000));
  // unix_millis returns a Result; read later, it must not fall behind the earlier value.
  EXPECT_GE(static_cast<uint64_t>(unix_millis().value()), millis);
}

TEST(TimeText, LocalTimeUsesTheTimeZone) {
  const SystemTime noon = at(1893456000 + 12 * 3600 + 3 * 60 + 4);  // 2030-01-01 12:03:04 UTC
  struct Case {
    std::string zone, format, text;
  };
  // TZ strings give the offset west of UTC. "XYZ-2" is two hours ahead, giving 14:03:04. "XYZ13"
  // is thirteen hours behind, which moves the date back to 31.12.2029 at 23:03:04.
  const std::vector<Case> cases = {
      {"UTC0", "%H:%M:%S", "12:03:04"},
      {"XYZ-2", "%H:%M:%S", "14:03:04"},
      {"XYZ-2", "%Y-%m-%d-%H%M%S", "2030-01-01-140304"},
      {"XYZ13", "%d.%m.%Y %H:%M:%S", "31.12.2029 23:03:04"},
  };
  for (const auto& c : cases) {
    // tzset must run after each TZ change so the C library's local-time conversion sees it. The
    // tzset after the loop runs once EnvSet has restored TZ, which puts the original zone back for
    // later tests.
    EnvSet zone("TZ", c.zone);
    ::tzset();
    EXPECT_EQ(local_time_text(noon, c.format.c_str()), c.text) << c.zone << " " << c.format;
  }
  ::tzset();
}

// ---- the recent-events trail

TEST(RecentEvents, KeepsTheLast40LinesWithTheirLocalTime) {
  // A fresh UUID tags this test's lines, so a line recorded elsewhere could not pass for one of
  // these.
  const std::string tag = uuid_v4();
  // 41 events are one more than the trail keeps, so the first must be pushed out.
  for (int i = 1; i <= 41; ++i) record_recent_event("save_history " + tag + " " + std::to_string(i) + " MB");
  std::string text = recent_events_text();
  std::vector<std::string> lines;
  // Splits on '\n'. The last line ends at npos, where substr takes the rest, so no trailing empty
  // piece is made unless the text ends in a newline.
  for (size_t start = 0;;) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), kRecentEventsKept);
  // Each line is an HH:MM:SS local time, two spaces, then the event text; the group captures the
  // event's counter.
  const std::regex line("^\\d\\d:\\d\\d:\\d\\d  save_history " + tag + " (\\d+) MB$");
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, line)) << lines[i];
    EXPECT_EQ(m[1].str(), std::to_string(i + 2));  // line 1 was pushed out
  }
}

}  // namespace
