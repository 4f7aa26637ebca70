/*
 * Passes the engine's messages and progress to whatever functions the front end registered,
 * testing each pointer before the call so that an unset one is skipped.
 */
#include "engine/solver_callbacks.h"

namespace skarvel::engine {

namespace {
constinit SolverCallbacks registered{};
}  // namespace

// Replaces the whole set, so a pointer left null silences its call. The set is a plain struct
// without a lock: register before another thread reports.
void SetSolverCallbacks(const SolverCallbacks& callbacks) { registered = callbacks; }

void LogAndNotify(const std::string& text) {
  if (registered.log_and_notify) registered.log_and_notify(text);
}
void LogLine(const std::string& text) {
  if (registered.log_line) registered.log_line(text);
}
void Diagnostic(const std::string& text) {
  if (registered.diagnostic) registered.diagnostic(text);
}
void DiagnosticNow(const std::string& text) {
  if (registered.diagnostic_now) registered.diagnostic_now(text);
}
void DrawProgressBar(int done, bool filled, int width) {
  if (registered.draw_progress_bar) registered.draw_progress_bar(done, filled, width);
}
void ReportNewProgress() {
  if (registered.report_new_progress) registered.report_new_progress();
}
void ReportIterationStats(double efficiency) {
  if (registered.report_iteration_stats) registered.report_iteration_stats(efficiency);
}

}  // namespace skarvel::engine
