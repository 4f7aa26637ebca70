// The solver's parallel regions: the tasks they run, their profile, and the team
// limit that follows threads the machine does not run.
#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <vector>

#include "engine/pass_profile.h"
#include "engine/traverse/team_region.h"

namespace skarvel::engine {
namespace {

using namespace std::chrono_literals;

class TeamLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    omp_set_num_threads(8);
    ResetTeamLimit();
  }
  void TearDown() override {
    omp_set_num_threads(threads_);
    ResetTeamLimit();
  }
  // A region at `team` ending at the test's clock, which then moves on by `later`.
  void Region(int team, std::chrono::microseconds wall, std::chrono::microseconds stall, int late,
              std::chrono::milliseconds later = 0ms) {
    ObserveRegion(team, wall, stall, late, now_);
    now_ += later;
  }
  // Eight regions at `team` without late threads, the last `later` before the next.
  void CleanRegions(int team, std::chrono::milliseconds later) {
    for (int k = 0; k < 7; ++k) Region(team, 30us, 0us, 0);
    Region(team, 30us, 0us, 0, later);
  }

  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();

 private:
  int threads_ = omp_get_max_threads();
};

TEST_F(TeamLimitTest, LateThreadsLowerTheLimitAndCleanRegionsRaiseItOneAtATime) {
  EXPECT_EQ(TeamSize(8), 8);
  // The region's end waited 2 ms of its 3 for three threads that came after its work.
  Region(8, 3ms, 2ms, 3);
  EXPECT_EQ(TeamSize(8), 5);
  EXPECT_EQ(TeamSize(3), 3) << "the caller's count stays a ceiling";

  // Late threads that cost little (a short wait, or a small share of a long region)
  // lower nothing; smaller regions do not count towards a try.
  Region(5, 1ms, 10us, 2);
  Region(5, 100ms, 1ms, 2);
  EXPECT_EQ(TeamSize(8), 5);
  for (int k = 0; k < 20; ++k) Region(4, 30us, 0us, 0, 1ms);
  EXPECT_EQ(TeamSize(8), 5);

  // Six more clean regions at the limit (eight in all), 5 ms after the change: one
  // more thread; not before.
  for (int k = 0; k < 5; ++k) Region(5, 30us, 0us, 0);
  EXPECT_EQ(TeamSize(8), 5);
  Region(5, 30us, 0us, 0);
  EXPECT_EQ(TeamSize(8), 6);

  // The try fails: back down, and the next try waits twice as long.
  Region(6, 3ms, 2ms, 1);
  EXPECT_EQ(TeamSize(8), 5);
  CleanRegions(5, 9ms);
  Region(5, 30us, 0us, 0);
  EXPECT_EQ(TeamSize(8), 5);
  now_ += 1ms;
  Region(5, 30us, 0us, 0);
  EXPECT_EQ(TeamSize(8), 6);

  // It holds for eight regions; the tries go on at the first wait up to the ceiling.
  for (int team = 6; team < 8; ++team) {
    CleanRegions(team, 5ms);
    Region(team, 30us, 0us, 0);
    EXPECT_EQ(TeamSize(8), team + 1);
  }
  EXPECT_EQ(TeamSize(16), 16) << "at the ceiling the limit is lifted";
}

// A region of two threads, one of them late, under no limit at eight threads: later
// regions start one thread fewer, not one thread. While its threads stay late, each
// such region takes one more away.
TEST_F(TeamLimitTest, LateThreadsOfASmallRegionCostThatManyThreads) {
  Region(2, 3ms, 2ms, 1);
  EXPECT_EQ(TeamSize(8), 7);
  EXPECT_EQ(TeamSize(2), 2);
  for (int k = 0; k < 5; ++k) Region(2, 3ms, 2ms, 1);
  EXPECT_EQ(TeamSize(8), 2);
  Region(2, 3ms, 2ms, 1);
  EXPECT_EQ(TeamSize(8), 1);
  // Regions alone count towards a raise.
  CleanRegions(1, 5ms);
  Region(1, 30us, 0us, 0);
  EXPECT_EQ(TeamSize(8), 2);
}

TEST_F(TeamLimitTest, EveryThreadLateLeavesThePassThreadAlone) {
  Region(8, 5ms, 4ms, 7);
  EXPECT_EQ(TeamSize(8), 1);
  Region(1, 0us, 0us, 0);
  EXPECT_EQ(TeamLimit(), 1);
  ResetTeamLimit();
  EXPECT_EQ(TeamSize(8), 8);
}

TEST(TeamRegionTest, RunsEveryTaskOnceAndProfilesTheRegion) {
  constexpr int kTasks = 100;
  std::vector<std::atomic<int>> runs(kTasks);
  TakePassProfile();
  RunTeam(4, kTasks, [&](TeamThread& thread) {
#pragma omp for schedule(dynamic, 1) nowait
    for (int i = 0; i < kTasks; ++i) thread.Work([&] { runs[i].fetch_add(1); });
  });
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  const PassProfile profile = TakePassProfile();
  EXPECT_EQ(profile.tasks, kTasks);
  EXPECT_GT(profile.parallel_seconds, 0);
  EXPECT_GE(profile.team_seconds, profile.parallel_seconds);
  EXPECT_LE(profile.work_seconds, profile.team_seconds);
}

// Task lists: every task once, whatever the team and the threads the region starts;
// a thread takes its own run of tasks in order, then the ones the others left.
TEST(TaskListsTest, RunsEveryTaskOnceOwnListFirst) {
  struct Case {
    int team, started, count;
  };
  for (const Case c : {Case{1, 1, 5}, Case{4, 4, 100}, Case{8, 8, 3}, Case{8, 3, 50}, Case{4, 4, 0}}) {
    std::vector<std::atomic<int>> runs(static_cast<size_t>(c.count));
    TaskLists lists(c.team, c.count);
#pragma omp parallel num_threads(c.started)
    lists.Run([&](int i) { runs[static_cast<size_t>(i)].fetch_add(1); });
    for (int i = 0; i < c.count; ++i)
      EXPECT_EQ(runs[static_cast<size_t>(i)].load(), 1) << "team " << c.team << " started " << c.started << " task " << i;
  }

  // Alone in a region of two, the second thread takes its run (the last four of seven
  // tasks) in order, then the first thread's.
  std::vector<int> order;
  TaskLists lists(2, 7);
#pragma omp parallel num_threads(2)
  {
    if (omp_get_thread_num() == 1) lists.Run([&](int i) { order.push_back(i); });
  }
  EXPECT_EQ(order, (std::vector<int>{3, 4, 5, 6, 0, 1, 2}));
}

}  // namespace
}  // namespace skarvel::engine
