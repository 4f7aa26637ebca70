/*
 * Checks the process-wide engine settings by storing values and reading them back through their
 * accessors. The settings outlive each test, so the defaults are read first, before later cases
 * change the thread count and targets.
 */
#include "engine/settings.h"

#include <gtest/gtest.h>
#include <omp.h>

namespace skarvel::engine {
namespace {

TEST(EngineSettings, DefaultsOfTheProgram) {
  EXPECT_EQ(ProgressInterval(), 25);
  EXPECT_EQ(eval_mode.load(), 3);
  EXPECT_EQ(eval_cap.load(), 72);
  EXPECT_EQ(prefetch_mode.load(), 2);
  EXPECT_EQ(precision_setting.load(), 0.0);
  EXPECT_TRUE(adaptive_precision.load());
  EXPECT_TRUE(river_strategy_enabled.load());
  EXPECT_EQ(numa_mode.load(), kNumaOff);
  EXPECT_FALSE(ui_notifications_enabled.load());
  EXPECT_FALSE(progress_bar_enabled.load());
  EXPECT_EQ(simd_level.load(), kMaxSimdLevel);
  EXPECT_EQ(GetSolverThreads(), omp_get_max_threads());
}

TEST(EngineSettings, SimdLevelAboveTheWidestKernelActsAsIt) {
  simd_level = 12;
  // A request of 12 falls back to 8 in a build without the AVX-512 kernels, while 3 is below
  // either limit and comes back unchanged.
  EXPECT_EQ(EffectiveSimdLevel(), SKARVEL_AVX512 ? 12 : 8);
  simd_level = 3;
  EXPECT_EQ(EffectiveSimdLevel(), 3);
  simd_level = kMaxSimdLevel;
}

TEST(EngineSettings, TargetsAndThreads) {
  SetAccuracyTargets(0.3, 0.005);
  EXPECT_EQ(AbsoluteAccuracyTarget(), 0.3);
  EXPECT_EQ(RelativeAccuracyTarget(), 0.005);
  SetRecalcTargets(1, 2, 3);
  EXPECT_EQ(RecalcTarget(1), 1);
  EXPECT_EQ(RecalcTarget(2), 2);
  EXPECT_EQ(RecalcTarget(3), 3);
  // Only 1 to 3 name a target; the neighbours 0 and 4 read as zero.
  EXPECT_EQ(RecalcTarget(0), 0);
  EXPECT_EQ(RecalcTarget(4), 0);
  SetSolverThreads(3);
  EXPECT_EQ(GetSolverThreads(), 3);
}

TEST(EngineSettings, StopRequestTakesEffectOnlyWhileASolverIsRegistered) {
  ASSERT_FALSE(SolverIsRunning());
  RequestSolverStop();
  EXPECT_FALSE(SolverStopRequested());
  SetSolverRegistered(true);
  EXPECT_TRUE(SolverIsRunning());
  RequestSolverStop();
  EXPECT_TRUE(SolverStopRequested());
  // Clearing before unregistering leaves neither a pending stop nor a running solver to later
  // tests.
  ClearSolverStopRequest();
  SetSolverRegistered(false);
  EXPECT_FALSE(SolverStopRequested());
}

}  // namespace
}  // namespace skarvel::engine
