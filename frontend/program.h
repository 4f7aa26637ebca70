// The program's entry and its start-up.
#pragma once

namespace skarvel::frontend {

// Everything main does: the processor test (refusing processors without the
// build's instruction sets), the floating-point modes, then RunProgram, whose
// status ends the process. Compiled without AVX.
int ProgramMain(int argc, char** argv);

// Start-up after the processor test, then the command loop. `instruction_set` is
// the last instruction set the processor test passed. Returns the exit status.
int RunProgram(int argc, char** argv, const char* instruction_set);

// The banner, straight to standard output.
void PrintBanner();

// Runs one parallel loop so that the worker team exists before the first command.
void WarmUpThreadPool(int x);

}  // namespace skarvel::frontend
