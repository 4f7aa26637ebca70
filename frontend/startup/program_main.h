// What main does.
#pragma once

namespace skarvel::frontend {

// The processor test (refusing processors without the build's instruction sets),
// the floating-point modes, then RunProgram, whose status ends the process.
// Compiled without AVX (frontend/startup/): it runs before the processor test.
int ProgramMain(int argc, char** argv);

}  // namespace skarvel::frontend
