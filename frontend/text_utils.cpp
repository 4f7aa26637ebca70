#include "frontend/text_utils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace skarvel::frontend {

namespace {

// Walks the words of a line as TokenizeLine defines them: word.Add(c) for each
// character that belongs to the current word, word.End() where a word may end (an
// empty word included).
template <class WordSink>
void ScanWords(std::string_view line, WordSink& word) {
  bool quoted = false;
  for (char c : line) {
    if (quoted) {
      if (c == '"') {
        quoted = false;
        word.End();
      } else {
        word.Add(c);
      }
    } else if (c == ' ') {
      word.End();
    } else if (c == '"') {
      quoted = true;  // a quoted stretch right after letters continues their word
    } else {
      word.Add(c);
    }
  }
  word.End();
}

struct WordCounter {
  size_t count = 0;
  bool in_word = false;
  void Add(char) { in_word = true; }
  void End() {
    count += in_word;
    in_word = false;
  }
};

// Each word is built in one reused buffer and stored as an exact-size copy: a long
// line's words cost their own length, not the buffer's doubling growth.
struct WordCollector {
  std::vector<std::string>& words;
  std::string word;
  void Add(char c) { word += c; }
  void End() {
    if (!word.empty()) words.emplace_back(word);
    word.clear();
  }
};

}  // namespace

std::vector<std::string> TokenizeLine(std::string_view line) {
  std::vector<std::string> words;
  words.reserve(CountWords(line));
  WordCollector collector{words, {}};
  ScanWords(line, collector);
  return words;
}

size_t CountWords(std::string_view line) {
  WordCounter counter;
  ScanWords(line, counter);
  return counter.count;
}

std::vector<std::string> SplitString(std::string_view text, char delimiter) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(delimiter, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string JoinTokens(const std::vector<std::string>& words, size_t from, size_t to) {
  std::string text;
  size_t last = std::min(to, words.size());
  // Sized once, with room for the line end that callers often add: a long text
  // would otherwise be copied as it grows.
  size_t size = 1;
  for (size_t i = from; i < last; ++i) size += words[i].size() + 1;
  text.reserve(size);
  for (size_t i = from; i < last; ++i) {
    if (i > from) text += ' ';
    text += words[i];
  }
  return text;
}

std::string TrimSpaces(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string(text);
  size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

namespace {

// The integer that begins the text, as the standard string-to-int conversion reads
// it; *end is set past its digits.
std::int32_t LeadingInt32(const std::string& text, const char** end) {
  const char* begin = text.c_str();
  char* stop = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &stop, 10);
  if (stop == begin) throw std::invalid_argument("no number");
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) throw std::invalid_argument("number out of range");
  *end = stop;
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::int32_t ParseInt32(const std::string& word) {
  const char* end = nullptr;
  const std::int32_t value = LeadingInt32(word, &end);
  // "7.9" read as 7 would be another number than the one typed; "7.0" is 7.
  if (*end == '.')
    for (const char* digit = end + 1; *digit >= '0' && *digit <= '9'; ++digit)
      if (*digit != '0') throw std::invalid_argument("not a whole number");
  return value;
}

std::int32_t ParseLeadingInt32(const std::string& text) {
  const char* end = nullptr;
  return LeadingInt32(text, &end);
}

double ParseReal(const std::string& word) {
  const char* begin = word.c_str();
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(begin, &end);
  if (end == begin) throw std::invalid_argument("no number");
  if (errno == ERANGE && std::isinf(value)) throw std::invalid_argument("number out of range");
  return value;
}

}  // namespace skarvel::frontend
