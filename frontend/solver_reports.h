// What the front end prints for the running solver: its start and stop lines, the
// "SOLVER:" progress report with the script variables it sets, the worker's
// iteration line, the console progress bar, and the result block of calc_results.
#pragma once

#include <string>

#include "engine/solver_stats.h"

namespace skarvel::frontend {

// Registers the functions below with the engine; called once at start-up.
void InstallSolverReports();

// Forgets which progress records were printed; `go` calls it before it starts.
void ResetReportedProgress();

// Prints the newest progress record when it has not been printed yet.
void ReportNewProgress();
// The progress report of one record (report) or the result block of calc_results.
void ReportSolverProgress(const engine::SolverStats& record, bool report);
// The worker's line after each pass, with verbosity 1 or more.
void ReportIterationStats(double efficiency);
// A solver message, highlighted.
void LogAndNotify(const std::string& text);
// Draws (done >= 0) or erases (done < 0) the progress bar when it is enabled; a
// width beyond kMaxProgressBarWidth is drawn scaled to that width.
void DrawProgressBar(int done, bool filled, int width);

inline constexpr int kMaxProgressBarWidth = 100;

// The progress report's text of one record with the half pot added to the values.
std::string FormatProgressReport(const engine::SolverStats& record, double half_pot, bool compact);
// The result block's text.
std::string FormatResultBlock(const engine::SolverStats& record, double half_pot);

}  // namespace skarvel::frontend
