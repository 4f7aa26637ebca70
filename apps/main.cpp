// The program's entry; compiled without AVX because it runs before the processor test.
#include "frontend/startup/program_main.h"

int main(int argc, char** argv) { return skarvel::frontend::ProgramMain(argc, argv); }
