#include "frontend/regex_search.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace skarvel::frontend {
namespace {

TEST(RegexSearch, MatchesAnywhereUnlessAnchored) {
  EXPECT_TRUE(RegexSearch("flop_AsKd", "Kd"));
  EXPECT_FALSE(RegexSearch("flop_AsKd", "^Kd"));
  EXPECT_TRUE(RegexSearch("flop_AsKd", "^flop_.*d$"));
  EXPECT_TRUE(RegexSearch("abab", "(ab)\\1"));  // back-references work
  EXPECT_THROW(RegexSearch("abc", "("), std::regex_error);
}

// The library recurses once per character: a long text must not overflow the
// command thread's stack (this one crashed it at about 15000 characters).
TEST(RegexSearch, LongTextsDoNotExhaustTheStack) {
  const std::string text = std::string(kMaxRegexInput - 1, 'a') + "c";
  EXPECT_TRUE(RegexSearch(text, "(a|b)*c"));
  EXPECT_TRUE(RegexSearch(text, "((((((((((a|b))))))))))*c"));
  try {
    RegexSearch(text + "x", "a");
    FAIL() << "an over-long text was searched";
  } catch (const std::regex_error& error) {
    EXPECT_EQ(error.code(), std::regex_constants::error_complexity);
  }
  EXPECT_THROW(RegexSearch("a", std::string(kMaxRegexInput + 1, 'a')), std::regex_error);
}

}  // namespace
}  // namespace skarvel::frontend
