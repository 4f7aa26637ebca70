// Runs before the processor test: plain code only, no AVX.
#include "frontend/startup/program_main.h"

#include <xmmintrin.h>

#include <cstdio>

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

}  // namespace

int ProgramMain(int argc, char** argv) {
  if (!CPUHasAVX()) {
    std::fputs("Error: AVX-compatible CPU is required.\n", stdout);
    return 1;
  }
  const char* instruction_set = "AVX";
  if (!CPUHasAVX2()) {
    std::fputs("Error: AVX2-compatible CPU is required.\n", stdout);
    return 1;
  }
  instruction_set = "AVX2";
#if SKARVEL_AVX512
  if (!CPUHasAvx512f()) {
    std::fputs("Error: AVX-512-compatible CPU is required.\n", stdout);
    return 1;
  }
  instruction_set = "AVX-512";
#endif
  SetDenormalModes();
  eval::InitBatchEvaluation();
  // The command loops may leave a solver thread running: end without static destructors.
  ExitProgram(RunProgram(argc, argv, instruction_set));
}

}  // namespace skarvel::frontend
