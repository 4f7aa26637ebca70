// Runs before the processor test: plain code only, no AVX.
#include "frontend/startup/program_main.h"

#include <xmmintrin.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "eval/perf_counters.h"
#include "frontend/output.h"
#include "frontend/program.h"
#include "frontend/startup/cpu_info.h"

namespace skarvel::frontend {

namespace {

// Flush-to-zero, then denormals-are-zero; the worker team started later inherits both.
void SetDenormalModes() {
  _mm_setcsr(_mm_getcsr() | 0x8000);
  _mm_setcsr(_mm_getcsr() | 0x40);
}

// Ends the program on a processor without the build's instruction sets. Like every
// other end it skips the static destructors: a global's destructor may be a
// template copy that the linker took from an object compiled for the instruction set.
[[noreturn]] void Refuse(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace

int ProgramMain(int argc, char** argv) {
  // Past the file-size limit (ulimit -f) a write fails with EFBIG, which the file's
  // command reports, instead of ending the program and leaving its temporary files.
  std::signal(SIGXFSZ, SIG_IGN);
  if (!CPUHasAVX()) Refuse("Error: AVX-compatible CPU is required.\n");
  const char* instruction_set = "AVX";
  if (!CPUHasAVX2()) Refuse("Error: AVX2-compatible CPU is required.\n");
  instruction_set = "AVX2";
#if SKARVEL_AVX512
  if (!CPUHasAvx512f()) Refuse("Error: AVX-512-compatible CPU is required.\n");
  instruction_set = "AVX-512";
#endif
  SetDenormalModes();
  eval::InitBatchEvaluation();
  // The command loops may leave a solver thread running: end without static destructors.
  ExitProgram(RunProgram(argc, argv, instruction_set));
}

}  // namespace skarvel::frontend
