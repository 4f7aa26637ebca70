#include "frontend/regex_search.h"

#include <gtest/gtest.h>

#include <string>

namespace skarvel::frontend {
namespace {

// `count` copies of `c` followed by `tail`.
std::string Repeated(std::size_t count, char c, const char* tail) {
  std::string text(count, c);
  text.append(tail);
  return text;
}

std::string SearchError(const std::string& text, const std::string& expression) {
  try {
    RegexSearch(text, expression);
  } catch (const RegexError& error) {
    return error.what();
  }
  return "no error";
}

TEST(RegexSearch, MatchesAnywhereUnlessAnchored) {
  EXPECT_TRUE(RegexSearch("flop_AsKd", "Kd"));
  EXPECT_FALSE(RegexSearch("flop_AsKd", "^Kd"));
  EXPECT_TRUE(RegexSearch("flop_AsKd", "^flop_.*d$"));
  EXPECT_TRUE(RegexSearch("abab", "(ab)\\1"));  // back-references work
  EXPECT_THROW(RegexSearch("abc", "("), RegexError);
  EXPECT_EQ(SearchError("abc", "("), "missing closing parenthesis");
}

// Where a Perl-style matcher would differ, the expressions keep their ECMAScript meaning.
TEST(RegexSearch, EcmaScriptMeaningsWhereMatchersDiffer) {
  struct Case {
    const char* text;
    const char* expression;
    bool matches;
  };
  const Case cases[] = {
      {"ab\n", "b$", false},   // "$" only at the very end, not before a final newline
      {"b", "(a)?\\1b", true},  // a reference to a group that did not match matches nothing
      {"x", "[^]", true},       // any character
      {"x", "[]", false},       // no character
      {"A", "\\u0041", true},   // character codes
      {"A", "\\x41", true},
      {"U", "\\U", true},  // an identity escape
      {"a.b", "a\\.b", true},
      {"axb", "a\\.b", false},
      {"Ks", "(?=K)[A-Z][cdhs]", true},
      {"Kx", "K(?![cdhs])", true},
      {"aaa", "^a{2,3}$", true},
      {"a{,2}", "a{,2}", true},  // not a quantifier: literal text
  };
  for (const Case& c : cases) EXPECT_EQ(RegexSearch(c.text, c.expression), c.matches) << c.expression;
}

// The text's length once cost one stack frame per character; the search now keeps
// its backtracking on the heap, and long texts within the limit are searched.
TEST(RegexSearch, LongTextsDoNotExhaustTheStack) {
  const std::string text = Repeated(kMaxRegexInput - 1, 'a', "c");
  EXPECT_TRUE(RegexSearch(text, "(a|b)*c"));
  EXPECT_TRUE(RegexSearch(text, "((((((((((a|b))))))))))*c"));
  EXPECT_EQ(SearchError(Repeated(kMaxRegexInput, 'a', "x"), "a"), "text longer than 16384 characters");
  EXPECT_THROW(RegexSearch("a", std::string(kMaxRegexInput + 1, 'a')), RegexError);
  EXPECT_EQ(SearchError("a", std::string(5000, '(')), "parentheses are too deeply nested");
}

// Nested repetition backtracks exponentially in the text's length: such a search stops
// at the work limit with an error instead of running for hours (the 30 characters
// below never ended). The limit counts the work of every start position together: a
// long text of short runs must not multiply it.
TEST(RegexSearch, CatastrophicBacktrackingStopsAtTheLimit) {
  EXPECT_FALSE(RegexSearch("aaaaaaaaaaaaaaaaaaaaaaaac", "(a*)*b"));
  EXPECT_EQ(SearchError(Repeated(40, 'a', "c"), "(a|aa)*\\d"), "match limit exceeded");
  EXPECT_EQ(SearchError(Repeated(30, 'a', "c"), "^(a*)*\\d$"), "match limit exceeded");
  std::string runs;
  for (int i = 0; i < 500; ++i) runs += Repeated(20, 'a', "c");
  EXPECT_FALSE(RegexSearch(runs.substr(0, 21), "(a|aa)*\\d"));  // one run is within the limit
  EXPECT_EQ(SearchError(runs, "(a|aa)*\\d"), "match limit exceeded");
  EXPECT_EQ(SearchError(std::string(kMaxRegexInput, 'a'), "(.*)\\1\\1\\d"), "match limit exceeded");
}

}  // namespace
}  // namespace skarvel::frontend
