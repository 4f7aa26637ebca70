// How long an idle OpenMP thread spins before it sleeps, set before the OpenMP
// runtime reads its settings (this runs from the program's pre-initialisation array,
// before the constructors of the libraries). The runtime's default spins for about
// 300,000 rounds (several milliseconds) after every parallel region: idle threads
// then hold their processors through the solver's serial phases and take them from
// other processes (another solve, a build), which in turn delays every thread the
// solver waits for. 30,000 rounds (a few tenths of a millisecond) still cover the
// short gaps between the parallel regions of a pass. A wait policy or spin count
// the user gives the runtime is left as it is. Plain code: it runs before the
// processor test.
#include <cstdlib>

namespace {

constexpr const char* kSpinCount = "30000";
bool spin_count_set = false;

void SetSpinCount(int, char**, char**) {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
  spin_count_set = setenv("GOMP_SPINCOUNT", kSpinCount, 0) == 0;
}

// Once the runtime has read it (the program's constructors run after those of its
// libraries), the environment is put back as the program found it, for the
// processes the program starts.
__attribute__((constructor)) void RestoreEnvironment() {
  if (spin_count_set) unsetenv("GOMP_SPINCOUNT");
}

}  // namespace

__attribute__((section(".preinit_array"), used)) void (*const skarvel_set_spin_count)(int, char**, char**) =
    SetSpinCount;
