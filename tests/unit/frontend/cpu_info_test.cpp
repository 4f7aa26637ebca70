#include "frontend/cpu_info.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "frontend_fixture.h"

namespace skarvel::frontend {
namespace {

constexpr std::uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28;
constexpr std::uint32_t kAvx2 = 1u << 5, kAvx512f = 1u << 16;

TEST(ProcessorTest, AvxNeedsTheOperatingSystemToSaveTheRegisters) {
  EXPECT_TRUE(AvxUsable(kAvx | kOsxsave, 0x7));
  EXPECT_FALSE(AvxUsable(kAvx, 0x7));              // XSAVE not enabled by the system
  EXPECT_FALSE(AvxUsable(kAvx | kOsxsave, 0x3));   // upper YMM state not enabled
  EXPECT_FALSE(AvxUsable(kOsxsave, 0x7));          // no AVX at all

  EXPECT_TRUE(Avx2Usable(kAvx | kOsxsave, kAvx2, 0x7));
  EXPECT_FALSE(Avx2Usable(kAvx | kOsxsave, 0, 0x7));
  EXPECT_FALSE(Avx2Usable(kAvx | kOsxsave, kAvx2, 0x3));

  EXPECT_TRUE(Avx512fUsable(kAvx | kOsxsave, kAvx512f, 0xe7));
  EXPECT_FALSE(Avx512fUsable(kAvx | kOsxsave, kAvx512f, 0x7));   // no ZMM or opmask state
  EXPECT_FALSE(Avx512fUsable(kAvx | kOsxsave, kAvx512f, 0x67));  // upper 16 ZMM registers missing
  EXPECT_FALSE(Avx512fUsable(kAvx, kAvx512f, 0xe7));
}

TEST(ProcessorTest, ThisProcessorPassesTheTestsOfTheBuild) {
  // The tests run on processors with AVX2 only.
  EXPECT_TRUE(CPUHasAVX());
  EXPECT_TRUE(CPUHasAVX2());
  EXPECT_FALSE(GetCPUVendor().empty());
}

using CpuReportTest = FrontEndTest;

TEST_F(CpuReportTest, FeatureReportLayout) {
  std::string output = Run({"show_cpu_info"});
  std::vector<std::string> lines;
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  // Vendor, brand, then entries of 18 characters: 5 lines of 8, one of 7, one of 4.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], GetCPUVendor());
  EXPECT_EQ(lines[1], GetCPUBrand());
  const size_t entries[] = {8, 8, 8, 8, 8, 7, 4};
  for (int i = 0; i < 7; ++i) {
    const std::string& line = lines[2 + i];
    EXPECT_EQ(line.size(), entries[i] * 18) << line;
    for (size_t e = 0; e < entries[i]; ++e) {
      std::string mark = line.substr(e * 18, 5);
      EXPECT_TRUE(mark == "[x]  " || mark == "[ ]  ") << line;
    }
  }
  EXPECT_EQ(lines[2].substr(0, 18), (GetCpuInfo().is_amd && (GetCpuInfo().ext1_edx >> 31)) ? "[x]  3DNOW        "
                                                                                            : "[ ]  3DNOW        ");
  EXPECT_EQ(lines[8].substr(54, 18), "[x]  XSAVE        ");
  EXPECT_EQ(lines.back(), "END");
}

}  // namespace
}  // namespace skarvel::frontend
