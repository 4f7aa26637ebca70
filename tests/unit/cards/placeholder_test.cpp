/*
 * Passes whenever the test program builds, links with GoogleTest and runs.
 */
#include <gtest/gtest.h>
TEST(Placeholder, Builds) { EXPECT_EQ(1, 1); }
