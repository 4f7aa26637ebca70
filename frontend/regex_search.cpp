#include "frontend/regex_search.h"

#include <pthread.h>

#include <exception>
#include <regex>

namespace skarvel::frontend {

namespace {

// Reserved, not committed: only the pages the recursion reaches are used.
constexpr std::size_t kSearchStackBytes = std::size_t(512) << 20;

struct SearchJob {
  const std::string* text = nullptr;
  const std::string* expression = nullptr;
  bool matched = false;
  std::exception_ptr error;
};

void* RunSearch(void* argument) {
  SearchJob& job = *static_cast<SearchJob*>(argument);
  try {
    job.matched = std::regex_search(*job.text, std::regex(*job.expression, std::regex::ECMAScript));
  } catch (...) {
    job.error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

bool RegexSearch(const std::string& text, const std::string& expression) {
  if (text.size() > kMaxRegexInput || expression.size() > kMaxRegexInput)
    throw std::regex_error(std::regex_constants::error_complexity);
  SearchJob job;
  job.text = &text;
  job.expression = &expression;
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = false;
  if (pthread_attr_init(&attributes) == 0) {
    started = pthread_attr_setstacksize(&attributes, kSearchStackBytes) == 0 &&
              pthread_create(&thread, &attributes, RunSearch, &job) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (started)
    pthread_join(thread, nullptr);
  else
    RunSearch(&job);  // no thread to be had: search on this one
  if (job.error) std::rethrow_exception(job.error);
  return job.matched;
}

}  // namespace skarvel::frontend
