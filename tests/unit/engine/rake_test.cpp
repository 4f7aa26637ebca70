/*
 * Sets pairs of rate and cap, then reads the shared rake state back: on when both are positive,
 * off when either is zero or NaN.
 */
#include "engine/rake.h"

#include <gtest/gtest.h>

#include <cmath>

namespace skarvel::engine {
namespace {

TEST(RakeTest, RakeAppliesOnlyWithRateAndCap) {
  struct Case {
    double rate, cap;
    bool on;
  };
  const Case cases[] = {{0.05, 3, true}, {0.05, 0, false}, {0, 10, false}, {std::nan(""), 3, false},
                        {0.05, std::nan(""), false}, {1, 0.5, true}};
  for (const Case& c : cases) {
    SetRakeParams(c.rate, c.cap);
    EXPECT_EQ(RakeOn(), c.on) << c.rate << " " << c.cap;
  }
  SetRakeParams(0.05, 3);
  EXPECT_FLOAT_EQ(RakeRate(), 0.05f);
  EXPECT_FLOAT_EQ(RakeCap(), 3.0f);
  // The parameters outlive the test, so rake is switched off for later tests in the same process.
  SetRakeParams(0, 0);
  EXPECT_FALSE(RakeOn());
}

}  // namespace
}  // namespace skarvel::engine
