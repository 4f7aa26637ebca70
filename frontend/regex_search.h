// The regular-expression test of if_match.
#pragma once

#include <cstddef>
#include <string>

namespace skarvel::frontend {

// Longest text and expression the search accepts.
inline constexpr std::size_t kMaxRegexInput = 16384;

// Whether the ECMAScript expression matches anywhere in the text. A malformed
// expression throws std::regex_error with the library's description; so does a text
// or expression longer than kMaxRegexInput (error_complexity). The library's
// backtracking recurses once per text character, so the search runs on a thread
// with a large stack instead of the command thread's.
bool RegexSearch(const std::string& text, const std::string& expression);

}  // namespace skarvel::frontend
