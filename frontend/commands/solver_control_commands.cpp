/*
 * Answers is_ready with just the ok line and solver_time with the program's age, through a two-row
 * table.
 */
#include "frontend/commands/command_groups.h"

#include <chrono>

#include "frontend/output.h"
#include "frontend/settings.h"

namespace skarvel::frontend {

namespace {

void IsReady(const std::vector<std::string>& words) { PrintOk(words); }

// Seconds since the program started.
void SolverTime(const std::vector<std::string>&) {
  auto elapsed = std::chrono::system_clock::now() - program_start_time;
  // Whole nanoseconds scaled to seconds, so 1500000000 ns prints as 1.500000.
  double seconds = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) * 1e-9;
  PrintOut("%f\n", seconds);
}

constexpr CommandRow kRows[] = {
    {"is_ready", IsReady, 1},
    {"solver_time", SolverTime, 1},
};

}  // namespace

std::span<const CommandRow> SolverControlCommands() { return kRows; }

}  // namespace skarvel::frontend
