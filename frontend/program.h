// The program's start-up after the processor test, which frontend/startup/program_main.h makes.
#pragma once

namespace skarvel::frontend {

// Start-up after the processor test, then the command loop. `instruction_set` is
// the last instruction set the processor test passed. Returns the exit status.
int RunProgram(int argc, char** argv, const char* instruction_set);

// The banner, straight to standard output.
void PrintBanner();

// Runs one parallel loop so that the worker team exists before the first command.
void WarmUpThreadPool(int x);

}  // namespace skarvel::frontend
