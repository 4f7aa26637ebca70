// The program's entry; compiled without AVX because it runs before the processor test.
#include "frontend/program.h"

int main(int argc, char** argv) { return skarvel::frontend::ProgramMain(argc, argv); }
