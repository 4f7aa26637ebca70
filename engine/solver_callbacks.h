// What the solver tells the front end while it runs: its start and stop lines,
// progress reports, the progress bar and diagnostic lines. The engine sits below
// the front end, so the front end registers these functions at start-up; until
// then (and in tests that register none) nothing is printed.
#pragma once

#include <string>

namespace skarvel::engine {

struct SolverCallbacks {
  // A solver message ("SOLVER: started\n"): printed and sent to a server client.
  void (*log_and_notify)(const std::string& text) = nullptr;
  // A line printed straight to standard output ("#iterations %d\n").
  void (*log_line)(const std::string& text) = nullptr;
  // A bracketed diagnostic line of the command that runs ("[avg delay %d]\n"),
  // printed only at verbosity 1 or more.
  void (*diagnostic)(const std::string& text) = nullptr;
  // The same printed at once, while a long command still runs.
  void (*diagnostic_now)(const std::string& text) = nullptr;
  // Draws (done >= 0) or erases (done < 0) the progress bar of `width` steps.
  void (*draw_progress_bar)(int done, bool filled, int width) = nullptr;
  // A new progress record has been appended to the statistics history.
  void (*report_new_progress)() = nullptr;
  // A worker's pass has ended: the share of its solve time spent in subgames.
  void (*report_iteration_stats)(double efficiency) = nullptr;
};

void SetSolverCallbacks(const SolverCallbacks& callbacks);

// Each calls the registered function, or does nothing.
void LogAndNotify(const std::string& text);
void LogLine(const std::string& text);
void Diagnostic(const std::string& text);
void DiagnosticNow(const std::string& text);
void DrawProgressBar(int done, bool filled, int width);
void ReportNewProgress();
void ReportIterationStats(double efficiency);

}  // namespace skarvel::engine
