/*
 * Compiles an expression with PCRE2, runs it once over a text and answers whether it matched. The
 * library's objects are built anew for each call and owned by unique_ptrs, so a throw at a later
 * step still frees them. Length, step and heap limits bound the work, and going past one is
 * reported as a RegexError, not as "no match".
 */
#include "frontend/regex_search.h"

// Has to stand before the include: it makes the unsuffixed PCRE2 names mean the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <new>
#include <string>

namespace skarvel::frontend {

namespace {

// ECMAScript's meaning for the constructs where the library's default differs, and
// no switch to UTF or Unicode mode from inside the pattern.
constexpr uint32_t kCompileOptions = PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY |
                                     PCRE2_ALLOW_EMPTY_CLASS | PCRE2_NEVER_UTF | PCRE2_NEVER_UCP |
                                     PCRE2_NEVER_BACKSLASH_C | PCRE2_AUTO_CALLOUT;

// The library's own match limit holds for one start position at a time; the callout
// before every pattern item counts the steps of the whole search.
constexpr uint32_t kHeapLimitKiB = 64 * 1024;

struct CompileContextFree {
  void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

[[noreturn]] void ThrowLibraryError(int code) {
  PCRE2_UCHAR message[256];
  if (pcre2_get_error_message(code, message, sizeof message) < 0) throw RegexError("regular expression error");
  throw RegexError(reinterpret_cast<const char*>(message));
}

// A return of 0 lets the match go on, and a negative one abandons the whole search with that code
// as the result of pcre2_match. With 1000000 steps, callout 1000000 brings the counter to 0 and
// passes; the next one stops the search.
int CountStep(pcre2_callout_block*, void* steps_left) {
  long& left = *static_cast<long*>(steps_left);
  return --left < 0 ? PCRE2_ERROR_MATCHLIMIT : 0;
}

}  // namespace

bool RegexSearch(const std::string& text, const std::string& expression) {
  if (text.size() > kMaxRegexInput) throw RegexError("text longer than " + std::to_string(kMaxRegexInput) + " characters");

  std::unique_ptr<pcre2_compile_context, CompileContextFree> compile_context(pcre2_compile_context_create(nullptr));
  if (!compile_context) throw std::bad_alloc();
  // An overlong expression fails in pcre2_compile and is reported through its error code.
  pcre2_set_max_pattern_length(compile_context.get(), kMaxRegexInput);
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  std::unique_ptr<pcre2_code, CodeFree> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(), kCompileOptions, &error,
                    &error_offset, compile_context.get()));
  if (!code) ThrowLibraryError(error);

  std::unique_ptr<pcre2_match_context, MatchContextFree> match_context(pcre2_match_context_create(nullptr));
  std::unique_ptr<pcre2_match_data, MatchDataFree> match_data(pcre2_match_data_create(1, nullptr));
  if (!match_context || !match_data) throw std::bad_alloc();
  // The callout gets a pointer to this local, so it has to outlive pcre2_match.
  long steps_left = kMaxRegexSteps;
  pcre2_set_callout(match_context.get(), CountStep, &steps_left);
  pcre2_set_match_limit(match_context.get(), kMaxRegexSteps);
  pcre2_set_heap_limit(match_context.get(), kHeapLimitKiB);

  const int result = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                                 match_data.get(), match_context.get());
  // Zero is a match too: it means that the one offset pair in match_data is too small for the
  // groups of the expression.
  if (result >= 0) return true;
  if (result == PCRE2_ERROR_NOMATCH) return false;
  ThrowLibraryError(result);
}

}  // namespace skarvel::frontend
