/*
 * Turns the solver's events and statistics records into console output, client notifications and
 * script variables. InstallSolverReports hands these functions to the engine, which reaches the
 * front end through them. ReportNewProgress and ReportIterationStats both read the engine's
 * history and share one counter of records already shown, so a record taken by one is skipped by
 * the other. That counter must be reset before a new run, or its first records would count as
 * already printed.
 */
#include "frontend/solver_reports.h"

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "engine/settings.h"
#include "engine/solver_callbacks.h"
#include "engine/solver_thread.h"
#include "frontend/output.h"
#include "frontend/server_mode.h"
#include "frontend/settings.h"
#include "frontend/tree_state.h"
#include "frontend/variables.h"

namespace skarvel::frontend {

namespace {

// Number of progress records printed so far in this run.
constinit std::atomic<int> last_reported_progress{0};

// The text is cut to 511 characters plus the terminator if the values make it longer.
std::string Format(const char* format, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// Linux gives ru_maxrss in kilobytes, so the shift by 10 yields megabytes: 2097152 becomes 2048. A
// failed call reports 0.
int PeakResidentMegabytes() {
  rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<int>(usage.ru_maxrss >> 10);
}

// Sets cpu_time and peak_working_set; returns the peak in megabytes.
int SetUsageVariables(double cpu_seconds) {
  const int peak = PeakResidentMegabytes();
  SetVariable("cpu_time", Format("%f", cpu_seconds));
  SetVariable("peak_working_set", Format("%d", peak));
  return peak;
}

void PrintDiagnostic(const std::string& text) {
  if (verbosity_level > 0) AppendOutput(text);
}

// The text is passed as an argument to "%s", so a percent sign inside it is printed and not read
// as a format.
void LogLine(const std::string& text) { LogLocked("%s", text.c_str()); }

// Unlike PrintDiagnostic, which appends to the command output, this goes through the locked log.
void PrintDiagnosticNow(const std::string& text) {
  if (verbosity_level > 0) LogLocked("%s", text.c_str());
}

}  // namespace

void InstallSolverReports() {
  engine::SolverCallbacks callbacks;
  callbacks.log_and_notify = LogAndNotify;
  callbacks.log_line = LogLine;
  callbacks.diagnostic = PrintDiagnostic;
  callbacks.diagnostic_now = PrintDiagnosticNow;
  callbacks.draw_progress_bar = DrawProgressBar;
  callbacks.report_new_progress = ReportNewProgress;
  callbacks.report_iteration_stats = ReportIterationStats;
  engine::SetSolverCallbacks(callbacks);
}

void ResetReportedProgress() { last_reported_progress.store(0); }

std::string FormatProgressReport(const engine::SolverStats& r, double half_pot, bool compact) {
  const char* format = compact ? "SOLVER: running time: %.3f EV OOP: %.3f EV IP: %.3f OOP's MES: %.3f IP's MES: %.3f "
                                 "Exploitable for: %.3f\n"
                               : "SOLVER:\nrunning time: %.3f\nEV OOP: %.3f\nEV IP: %.3f\nOOP's MES: %.3f\nIP's MES: "
                                 "%.3f\nExploitable for: %.3f\nEND\n";
  // Values and best responses are shifted by half the pot, while exploitability is printed
  // unshifted. With a pot of 100, a stored value of -12.5 is shown as 37.500.
  return Format(format, r.seconds, r.value[0] + half_pot, r.value[1] + half_pot, r.best_response[0] + half_pot,
                r.best_response[1] + half_pot, r.exploitability);
}

std::string FormatResultBlock(const engine::SolverStats& r, double half_pot) {
  return Format("EV OOP: %.3f\nEV IP: %.3f\nOOP's MES: %.3f\nIP's MES: %.3f\nExploitable for: %.3f\n",
                r.value[0] + half_pot, r.value[1] + half_pot, r.best_response[0] + half_pot,
                r.best_response[1] + half_pot, r.exploitability);
}

void ReportNewProgress() {
  const std::vector<engine::SolverStats> history = engine::CopyStatsHistory();
  const int count = static_cast<int>(history.size());
  // Only the newest record is printed: with 3 shown and 5 in the history, the fifth is reported,
  // the fourth is skipped and the counter moves to 5.
  if (count > last_reported_progress.load()) {
    last_reported_progress.store(count);
    ReportSolverProgress(history[count - 1], true);
  }
  // Runs even when there was nothing new, so output buffered earlier still reaches the console.
  std::fflush(stdout);
  std::this_thread::yield();
}

void ReportSolverProgress(const engine::SolverStats& record, bool report) {
  // Uses the pot the tree was built with, so a later set_pot does not shift the figures of a
  // solved tree.
  const double half_pot = 0.5 * TreePot();
  if (!report) {
    AppendOutput(FormatResultBlock(record, half_pot));
    // The block closes itself with END only when no end string is set.
    if (EndString().empty()) AppendOutput("END\n");
    return;
  }
  const std::string text = FormatProgressReport(record, half_pot, compact_messages);
  WriteColor(36);
  LogLocked("%s", text.c_str());
  // The client receives the same text as the log, without the colour codes written around it.
  NotifyClient(text);
  ResetColor();
  // running_time is set for each report, but cpu_time and peak_working_set only with verbosity 1
  // or more.
  SetVariable("running_time", Format("%f", record.seconds));
  if (verbosity_level >= 1) {
    const double cpu = engine::SolverCpuSeconds();
    const int peak = SetUsageVariables(cpu);
    LogLocked("[%d iterations | cpu time %.1fs | peak working set %d MB]\n", record.iteration, cpu, peak);
  }
}

void ReportIterationStats(double efficiency) {
  if (verbosity_level < 1) return;
  const std::vector<engine::SolverStats> history = engine::CopyStatsHistory();
  const int count = static_cast<int>(history.size());
  if (count <= last_reported_progress.load()) return;
  // Marks the record as shown, so a following ReportNewProgress prints no progress report for it.
  last_reported_progress.store(count);
  const double cpu = engine::SolverCpuSeconds();
  const int peak = SetUsageVariables(cpu);
  LogLocked("[%d iterations | cpu time %.1fs | peak working set %d MB | efficiency %.1f%%]\n",
            history[count - 1].iteration, cpu, peak, efficiency * 100.0);
}

void LogAndNotify(const std::string& text) {
  LogHighlight("%s", text.c_str());
  NotifyClient(text);
}

void DrawProgressBar(int done, bool filled, int width) {
  if (!engine::progress_bar_enabled.load(std::memory_order_relaxed)) return;
  if (width > kMaxProgressBarWidth) {
    // Scaled before width is overwritten, and in 64 bits so that the product cannot overflow: 150
    // of 300 becomes 50 of 100. A negative value is left alone because it asks for erasing.
    if (done > 0) done = static_cast<int>(static_cast<int64_t>(done) * kMaxProgressBarWidth / width);
    width = kMaxProgressBarWidth;
  }
  if (color_enabled) std::printf("\33[1;%dm", 31);
  if (done < 0) {
    // Blanks width + 2 columns, matching the bar with its two brackets, and returns the cursor to
    // the line's start.
    std::printf("\r %*s \r", width, "");
  } else {
    std::string bar = "\r[";
    // A count above the width is clipped to a full bar. For 3 of 10, filled, the bar is "[===
    // ]".
    bar.append(static_cast<size_t>(std::min(done, width)), filled ? '=' : '-');
    if (done < width) bar.append(static_cast<size_t>(width - done), ' ');
    bar += ']';
    std::fputs(bar.c_str(), stdout);
  }
  std::fflush(stdout);
  if (color_enabled) std::fputs("\33[0m", stdout);
}

}  // namespace skarvel::frontend
