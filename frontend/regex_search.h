// The regular-expression test of if_match.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace skarvel::frontend {

// Longest text and expression the search accepts.
inline constexpr std::size_t kMaxRegexInput = 16384;

// Most steps one search may take, counted over every start position in the text
// (a step is one pattern item tried at one place): some hundredths of a second.
inline constexpr long kMaxRegexSteps = 1'000'000;

// A malformed expression, or a search refused or stopped at one of the limits above;
// what() is the description of the fault.
class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether the ECMAScript-style expression matches anywhere in the text. Texts and
// expressions are bytes; "$" matches only at the very end of the text, a back
// reference to a group that has not matched matches the empty text, "[^]" matches
// any character and "[]" none, "\uhhhh" and "\xhh" are character codes.
// Throws RegexError.
bool RegexSearch(const std::string& text, const std::string& expression);

}  // namespace skarvel::frontend
