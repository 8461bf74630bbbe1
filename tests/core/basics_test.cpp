/*
 * Checks the core helpers: TRY propagation through Result and Status, poisoning of a Guarded value
 * when a holder throws, JSON text output, and the wording of messages about JSON types and
 * variants.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/guarded.h"
#include "core/json.h"
#include "core/json_words.h"
#include "core/result.h"

namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return fail(std::string("not a digit: ") + c);
  return c - '0';
}

// TRY returns the first error at once, so 'x','y' reports x, and 'y' is never parsed.
Result<int> sum_two(char a, char b) {
  int x = TRY(parse_digit(a));
  int y = TRY(parse_digit(b));
  return x + y;
}

Status check_digit(char c) {
  TRY(parse_digit(c));
  return ok();
}

TEST(Result, TryPassesValuesAndReturnsTheFirstError) {
  EXPECT_EQ(sum_two('3', '4').value(), 7);
  EXPECT_EQ(sum_two('x', 'y').error(), "not a digit: x");
  EXPECT_EQ(sum_two('1', 'y').error(), "not a digit: y");
  EXPECT_TRUE(check_digit('5').has_value());
  EXPECT_EQ(check_digit('q').error(), "not a digit: q");
}

// A lock held while an exception leaves its scope poisons the value. Later locks fail, with the
// caller's message when one is given and a default one otherwise.
TEST(Guarded, ThrowingHolderPoisonsTheValue) {
  Guarded<std::vector<int>> list;
  {
    auto held = list.lock();
    ASSERT_TRUE(held);
    (*held)->push_back(1);
  }
  EXPECT_THROW(
      {
        auto held = list.lock();
        (*held)->push_back(2);
        throw std::runtime_error("inside");
      },
      std::runtime_error);
  auto again = list.lock("CLI budget lock poisoned");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "CLI budget lock poisoned");
  EXPECT_EQ(list.lock().error(), "poisoned lock: another task failed inside");
}

// The byte 0xFF is not valid UTF-8 and comes out as U+FFFD (EF BF BD). Keys keep insertion order,
// zeta before alpha.
TEST(JsonText, InvalidUtf8IsReplacedAndKeyOrderKept) {
  Json record = Json::object();
  record["zeta"] = 1;
  record["alpha"] = std::string("a\xff" "b");
  EXPECT_EQ(json_text(record), "{\"zeta\":1,\"alpha\":\"a\xEF\xBF\xBD" "b\"}");
}

TEST(JsonWords, FoundAndExpectedVocabulary) {
  struct Case {
    Json value;
    std::string word;
  };
  // Integers and floats are told apart by the stored type, so 2.0 stays floating point and keeps
  // its .0. Strings are quoted with escapes, while other scalars use backticks.
  const Case cases[] = {
      {Json(70000), "integer `70000`"},       {Json(-3), "integer `-3`"},
      {Json(80.5), "floating point `80.5`"},  {Json(2.0), "floating point `2.0`"},
      {Json("a\"b"), "string \"a\\\"b\""},    {Json(nullptr), "null"},
      {Json(true), "boolean `true`"},         {Json::array(), "sequence"},
      {Json::object(), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_words::found(c.value), c.word);
  std::string_view tiers[] = {"default", "fast", "ultrafast"};
  std::string_view platforms[] = {"ios", "android"};
  // Two allowed values are joined with or; three or more follow "one of" as a comma list. Matching
  // is case-sensitive, so Android is unknown.
  EXPECT_EQ(json_words::unknown_variant("Android", platforms), "unknown variant `Android`, expected `ios` or `android`");
  EXPECT_EQ(json_words::unknown_variant("slow", tiers),
            "unknown variant `slow`, expected one of `default`, `fast`, `ultrafast`");
  EXPECT_EQ(json_words::invalid_value(json_words::found(Json(70000)), json_words::kU16),
            "invalid value: integer `70000`, expected u16");
}

}  // namespace
