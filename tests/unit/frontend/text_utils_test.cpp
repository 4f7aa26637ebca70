#include "frontend/text_utils.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace skarvel::frontend {
namespace {

using Words = std::vector<std::string>;

TEST(TokenizeLine, SplitsAtBlanksAndGroupsQuotes) {
  struct Case {
    const char* line;
    Words words;
  };
  const Case cases[] = {
      {"", {}},
      {"    ", {}},
      {"is_ready", {"is_ready"}},
      {"  set_pot   10  20 ", {"set_pot", "10", "20"}},
      {"a\tb c", {"a\tb", "c"}},  // tabs belong to words
      {"load_script \"my file.txt\"", {"load_script", "my file.txt"}},
      {"echo \"\" x", {"echo", "x"}},                 // empty quotes add nothing
      {"abc\"d e\"f", {"abcd e", "f"}},               // quote continues a word; letters after it start one
      {"a \"unterminated  text", {"a", "unterminated  text"}},
      {"\"a\"\"b\"", {"a", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TokenizeLine(c.line), c.words) << "line: " << c.line;
    EXPECT_EQ(CountWords(c.line), c.words.size()) << "line: " << c.line;
  }
}

TEST(SplitString, DropsEmptyPieces) {
  EXPECT_EQ(SplitString("a==b", '='), (Words{"a", "b"}));
  EXPECT_EQ(SplitString("=a=", '='), (Words{"a"}));
  EXPECT_EQ(SplitString("", '='), Words{});
  EXPECT_EQ(SplitString("a=b=c", '='), (Words{"a", "b", "c"}));
}

TEST(JoinTokens, JoinsRangeClampedToWordCount) {
  Words words{"a", "b", "c"};
  EXPECT_EQ(JoinTokens(words, 1, 3), "b c");
  EXPECT_EQ(JoinTokens(words, 0, 99), "a b c");
  EXPECT_EQ(JoinTokens(words, 3, 5), "");
}

TEST(TrimSpaces, TrimsBlanksOnly) {
  EXPECT_EQ(TrimSpaces("  name "), "name");
  EXPECT_EQ(TrimSpaces("\tname\t"), "\tname\t");
  EXPECT_EQ(TrimSpaces("   "), "   ");  // only blanks: unchanged
  EXPECT_EQ(TrimSpaces(""), "");
}

TEST(ParseInt32, ReadsLikeStoiWithinInt32) {
  EXPECT_EQ(ParseInt32("42"), 42);
  EXPECT_EQ(ParseInt32("  -7x"), -7);
  EXPECT_EQ(ParseInt32("+3"), 3);
  EXPECT_EQ(ParseInt32("2147483647"), 2147483647);
  EXPECT_EQ(ParseInt32("-2147483648"), -2147483647 - 1);
  for (const char* bad : {"", "abc", "x1", "-", "2147483648", "-2147483649", "9999999999", "99999999999999999999999"}) {
    EXPECT_THROW(ParseInt32(bad), std::invalid_argument) << bad;
  }
}

// A fraction that is not zero makes another number than the one typed: refused.
// A zero fraction and other trailing text are read past.
TEST(ParseInt32, RefusesAFractionThatIsNotZero) {
  const std::pair<const char*, int32_t> whole[] = {{"100.0", 100}, {"7.", 7},   {"7.00x", 7}, {"-3.000", -3},
                                                   {"7x.5", 7},    {"7 .5", 7}, {"7e2", 7}};
  for (const auto& [word, value] : whole) EXPECT_EQ(ParseInt32(word), value) << word;
  for (const char* bad : {"7.9", "7.01", "-0.5", "2.5x", "0.1", "2147483647.5"})
    EXPECT_THROW(ParseInt32(bad), std::invalid_argument) << bad;
  // A stored text's leading integer is read as it always was.
  EXPECT_EQ(ParseLeadingInt32("12.5 chips"), 12);
  EXPECT_THROW(ParseLeadingInt32("chips"), std::invalid_argument);
}

TEST(ParseReal, ReadsLongestNumericPrefix) {
  EXPECT_DOUBLE_EQ(ParseReal("2.5abc"), 2.5);
  EXPECT_DOUBLE_EQ(ParseReal(" -1e3"), -1000.0);
  EXPECT_GE(ParseReal("1e-320"), 0.0);  // too small for a normal double: still a value
  EXPECT_THROW(ParseReal("abc"), std::invalid_argument);
  EXPECT_THROW(ParseReal("1e999"), std::invalid_argument);
}

}  // namespace
}  // namespace skarvel::frontend
