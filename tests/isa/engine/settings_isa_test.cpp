#include "engine/settings.h"

#include <gtest/gtest.h>

namespace skarvel::engine {
namespace {

// enable_avx512 1 must not select AVX-512 code in the AVX2 program.
TEST(EngineSettingsIsa, Avx512LoopOnlyInTheAvx512Program) {
  const bool saved = avx512_enabled.load();
  avx512_enabled = true;
  EXPECT_EQ(Avx512LoopEnabled(), SKARVEL_AVX512 != 0);
  avx512_enabled = false;
  EXPECT_FALSE(Avx512LoopEnabled());
  avx512_enabled = saved;
  EXPECT_EQ(avx512_enabled.load(), SKARVEL_AVX512 != 0);  // the program's default
  EXPECT_EQ(kMaxSimdLevel, SKARVEL_AVX512 ? 16 : 8);
}

}  // namespace
}  // namespace skarvel::engine
