// Giving the memory of a large command line back to the system once the line is done.
#pragma once

#include <cstddef>

namespace skarvel::frontend {

// Lines from this size on are large.
inline constexpr size_t kLargeLineBytes = size_t{1} << 20;

// Declared before the buffers of one line (its text, words, output): when the scope
// ends, after them, and the line noted was large, the C heap's free pages go back
// to the system. glibc would otherwise keep the freed blocks of the words.
class LineMemoryScope {
 public:
  LineMemoryScope() = default;
  LineMemoryScope(const LineMemoryScope&) = delete;
  LineMemoryScope& operator=(const LineMemoryScope&) = delete;
  ~LineMemoryScope();

  void Note(size_t line_bytes) { large_ = large_ || line_bytes >= kLargeLineBytes; }

 private:
  bool large_ = false;
};

}  // namespace skarvel::frontend
