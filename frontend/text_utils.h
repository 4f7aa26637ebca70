// Text helpers shared by the front end: splitting command lines and reading numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::frontend {

// Splits a command line into non-empty words at blanks; double quotes group a
// stretch (blanks included) and are dropped. Tabs belong to words.
std::vector<std::string> TokenizeLine(std::string_view line);

// The number of words TokenizeLine finds in the line, without storing them.
size_t CountWords(std::string_view line);

// The pieces between delimiters, empty pieces dropped.
std::vector<std::string> SplitString(std::string_view text, char delimiter);

// words[from .. min(to, size)) joined by single blanks.
std::string JoinTokens(const std::vector<std::string>& words, size_t from, size_t to);

// The text without leading and trailing blanks; a text of only blanks (or empty)
// comes back unchanged.
std::string TrimSpaces(std::string_view text);

// Reads a word like the standard string-to-int conversion: leading white space and
// a sign allowed, trailing text ignored, except a fractional part that is not zero
// ("7.9"; "7.0" reads 7). No digits, a value outside int32 or such a fraction throws
// std::invalid_argument (the dispatcher prints "ERROR: Invalid value").
std::int32_t ParseInt32(const std::string& word);
// The same without the fraction's check: the integer a stored text begins with.
std::int32_t ParseLeadingInt32(const std::string& text);

// Reads a word like the standard string-to-double conversion (longest numeric
// prefix). No number, or a magnitude beyond double, throws std::invalid_argument; a
// value too small for double reads as the nearest representable value.
double ParseReal(const std::string& word);

}  // namespace skarvel::frontend
