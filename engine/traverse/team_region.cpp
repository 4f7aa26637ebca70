#include "engine/traverse/team_region.h"

#include <omp.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/pass_profile.h"

namespace skarvel::engine {

namespace {

using namespace std::chrono_literals;

// A region stalled when its end waited this long, and this share of its wall time,
// for threads that arrived after its work was done.
constexpr auto kStall = 50us;
constexpr int kStallShareDivisor = 5;  // a fifth
// One more thread is tried after this many regions at the limit without a stall and
// this much time since the limit last changed; the time doubles after each try that
// failed, up to the last.
constexpr int kCleanRegions = 8;
constexpr auto kFirstProbeWait = std::chrono::milliseconds(5);
constexpr auto kLastProbeWait = std::chrono::milliseconds(1000);
constexpr int kNoLimit = 1 << 20;

struct LimitState {
  std::mutex mutex;
  int limit = kNoLimit;
  int clean = 0;  // regions at the limit without a stall since the limit last changed
  std::chrono::steady_clock::time_point changed{};
  std::chrono::steady_clock::duration probe_wait = kFirstProbeWait;
  bool probing = false;  // the limit was raised and has not yet held for kCleanRegions regions
};

LimitState& State() {
  static LimitState state;
  return state;
}

}  // namespace

int TeamSize(int wanted) {
  LimitState& state = State();
  std::lock_guard lock(state.mutex);
  return std::max(1, std::min(wanted, state.limit));
}

int TeamLimit() {
  LimitState& state = State();
  std::lock_guard lock(state.mutex);
  return state.limit;
}

void ResetTeamLimit() {
  LimitState& state = State();
  std::lock_guard lock(state.mutex);
  state.limit = kNoLimit;
  state.clean = 0;
  state.probe_wait = kFirstProbeWait;
  state.probing = false;
}

void ObserveRegion(int team, std::chrono::nanoseconds wall, std::chrono::nanoseconds stall, int late_threads,
                   std::chrono::steady_clock::time_point now) {
  LimitState& state = State();
  std::lock_guard lock(state.mutex);
  if (late_threads > 0 && stall > kStall && stall * kStallShareDivisor > wall) {
    if (state.probing) state.probe_wait = std::min<std::chrono::steady_clock::duration>(2 * state.probe_wait, kLastProbeWait);
    // That many threads fewer than the limit in force: a region that wanted fewer
    // threads than the others lowers their limit by its late threads, not to its own
    // size less them. While its threads stay late, each of its regions lowers it on.
    const int in_force = std::min(state.limit, std::max(team, omp_get_max_threads()));
    state.limit = std::max(1, in_force - late_threads);
    state.clean = 0;
    state.changed = now;
    state.probing = false;
    return;
  }
  if (state.limit == kNoLimit || team < state.limit) return;
  state.clean += 1;
  if (state.probing && state.clean >= kCleanRegions) {
    state.probing = false;
    state.probe_wait = kFirstProbeWait;
  }
  if (!state.probing && state.clean >= kCleanRegions && now - state.changed >= state.probe_wait) {
    // One more thread; the ceiling a caller wants caps it at use.
    state.limit = state.limit + 1 >= omp_get_max_threads() ? kNoLimit : state.limit + 1;
    state.clean = 0;
    state.changed = now;
    state.probing = state.limit != kNoLimit;
  }
}

void RunTeam(int team, int64_t tasks, const std::function<void(TeamThread&)>& body) {
  using Clock = TeamThread::Clock;
  team = std::max(team, 1);
  std::vector<TeamThread> threads(static_cast<size_t>(team));
  int size = 1;
  const double start_cpu = ThreadCpuSeconds();
  const Clock::time_point start = Clock::now();
#pragma omp parallel num_threads(team)
  {
    TeamThread& me = threads[static_cast<size_t>(omp_get_thread_num())];
    me.arrived_ = Clock::now();
    body(me);
    if (omp_get_thread_num() == 0) size = omp_get_num_threads();
  }
  const Clock::time_point end = Clock::now();
  const double cpu = ThreadCpuSeconds() - start_cpu;

  Clock::time_point work_end = start;
  Clock::duration busy{};
  for (int k = 0; k < size; ++k) {
    const TeamThread& thread = threads[static_cast<size_t>(k)];
    busy += thread.busy_;
    if (thread.worked_) work_end = std::max(work_end, thread.finished_);
  }
  int late = 0;
  for (int k = 0; k < size; ++k) late += threads[static_cast<size_t>(k)].arrived_ > work_end;
  AddParallelRegion(std::chrono::duration<double>(end - start).count(), size,
                    std::chrono::duration<double>(busy).count(), tasks, cpu);
  ObserveRegion(size, end - start, end - work_end, late, end);
}

}  // namespace skarvel::engine
