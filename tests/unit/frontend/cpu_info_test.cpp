/*
 * Checks AVX usability decisions and the processor feature report, first on made-up register
 * values and then on the machine running the tests. The usability checks take raw CPUID words and
 * the XCR0 mask as plain arguments, so each refusal can be forced on any processor. The report is
 * tested twice: through the show_cpu_info command for its layout, and through PrintCPUFeatures on
 * hand-filled CpuInfo values for the meaning of each mark. Entry and ReportOf build the expected
 * and the actual text for the latter.
 */
#include "frontend/startup/cpu_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "frontend_fixture.h"

namespace skarvel::frontend {
namespace {

// CPUID bit positions: OSXSAVE and AVX are in leaf 1 ECX, AVX2 and AVX512F in leaf 7 EBX. The two
// lines must not be mixed in one argument.
constexpr std::uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28;
constexpr std::uint32_t kAvx2 = 1u << 5, kAvx512f = 1u << 16;

// The last argument is the XCR0 mask. 0x7 means x87, SSE and upper YMM state are all saved; 0x3
// lacks bit 2, the YMM part, so AVX is refused even though the processor has it.
TEST(ProcessorTest, AvxNeedsTheOperatingSystemToSaveTheRegisters) {
  EXPECT_TRUE(AvxUsable(kAvx | kOsxsave, 0x7));
  EXPECT_FALSE(AvxUsable(kAvx, 0x7));              // XSAVE not enabled by the system
  EXPECT_FALSE(AvxUsable(kAvx | kOsxsave, 0x3));   // upper YMM state not enabled
  EXPECT_FALSE(AvxUsable(kOsxsave, 0x7));          // no AVX at all

  EXPECT_TRUE(Avx2Usable(kAvx | kOsxsave, kAvx2, 0x7));
  EXPECT_FALSE(Avx2Usable(kAvx | kOsxsave, 0, 0x7));
  EXPECT_FALSE(Avx2Usable(kAvx | kOsxsave, kAvx2, 0x3));

  // 0xe7 is 0x7 plus bits 5 to 7: opmask, upper halves of ZMM0-15, and ZMM16-31. 0x67 drops only
  // bit 7, which shows that a partly enabled ZMM state is not enough.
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
  // The feature rows start at lines[2], after vendor and brand. A full row is 8 * 18 = 144
  // characters, so the padding of its last entry counts too.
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
  // Offset 54 is 3 * 18, the fourth and last entry of the last feature row.
  EXPECT_EQ(lines[8].substr(54, 18), "[x]  XSAVE        ");
  EXPECT_EQ(lines.back(), "END");
}

// One entry of the feature report: the mark, one blank, the name padded to 13.
std::string Entry(bool on, const std::string& name) {
  // Five characters of mark plus 13 of name give the 18 of an entry. A name may have at most 13
  // characters, since the unsigned subtraction would wrap on a longer one.
  return std::string(on ? "[x]  " : "[ ]  ") + name + std::string(13 - name.size(), ' ');
}

std::string ReportOf(const CpuInfo& info) {
  // Drops output left from earlier, so that the second call returns only this report. The END line
  // belongs to the command and is absent here.
  TakeOutput();
  PrintCPUFeatures(info);
  return TakeOutput();
}

TEST_F(CpuReportTest, VendorLimitedFeaturesNeedTheirVendor) {
  // Every feature bit set, on a processor of neither vendor.
  CpuInfo info;
  // The blanks around both strings are deliberate: the expected text has them trimmed.
  std::snprintf(info.vendor, sizeof info.vendor, "%s", " OtherVendor");
  std::snprintf(info.brand, sizeof info.brand, "%s", "  Some Brand  ");
  info.leaf1_ecx = info.leaf1_edx = info.leaf7_ebx = info.leaf7_ecx = info.ext1_ecx = info.ext1_edx = ~0u;
  std::string expected = "OtherVendor\nSome Brand\n";
  expected += Entry(false, "3DNOW") + Entry(false, "3DNOWEXT") + Entry(false, "ABM") + Entry(true, "ADX") +
              Entry(true, "AES") + Entry(true, "AVX") + Entry(true, "AVX2") + Entry(true, "AVX512CD") + "\n";
  expected += Entry(true, "AVX512ER") + Entry(true, "AVX512F") + Entry(true, "AVX512PF") + Entry(true, "BMI1") +
              Entry(true, "BMI2") + Entry(true, "CLFSH") + Entry(true, "CMPXCHG16B") + Entry(true, "CX8") + "\n";
  expected += Entry(true, "ERMS") + Entry(true, "F16C") + Entry(true, "FMA") + Entry(true, "FSGSBASE") +
              Entry(true, "FXSR") + Entry(false, "HLE") + Entry(true, "INVPCID") + Entry(true, "LAHF") + "\n";
  // LZCNT here and ABM in the first row stay off although their shared bit is set, because neither
  // vendor flag is.
  expected += Entry(false, "LZCNT") + Entry(true, "MMX") + Entry(false, "MMXEXT") + Entry(true, "MONITOR") +
              Entry(true, "MOVBE") + Entry(true, "MSR") + Entry(true, "OSXSAVE") + Entry(true, "PCLMULQDQ") + "\n";
  expected += Entry(true, "POPCNT") + Entry(true, "PREFETCHWT1") + Entry(true, "RDRAND") + Entry(true, "RDSEED") +
              Entry(false, "RDTSCP") + Entry(false, "RTM") + Entry(true, "SEP") + Entry(true, "SHA") + "\n";
  expected += Entry(true, "SSE") + Entry(true, "SSE2") + Entry(true, "SSE3") + Entry(true, "SSE4.1") +
              Entry(true, "SSE4.2") + Entry(false, "SSE4a") + Entry(true, "SSSE3") + "\n";
  expected += Entry(false, "SYSCALL") + Entry(false, "TBM") + Entry(false, "XOP") + Entry(true, "XSAVE") + "\n";
  EXPECT_EQ(ReportOf(info), expected);
}

TEST_F(CpuReportTest, EachFeatureReadsItsOwnBit) {
  // ext1_ecx bit 5 is ABM on AMD processors and LZCNT on Intel ones.
  CpuInfo amd;
  amd.is_amd = true;
  amd.ext1_ecx = 1u << 5;
  amd.ext1_edx = 1u << 31;  // 3DNOW
  std::string report = ReportOf(amd);
  // The padding in Entry keeps this search from matching 3DNOWEXT, whose name begins the same way.
  EXPECT_NE(report.find(Entry(true, "3DNOW")), std::string::npos);
  EXPECT_NE(report.find(Entry(true, "ABM")), std::string::npos);
  EXPECT_NE(report.find(Entry(false, "LZCNT")), std::string::npos);
  EXPECT_EQ(report.find("[x]  3DNOWEXT"), std::string::npos);
  EXPECT_EQ(report.substr(0, 2), "\n\n");  // empty vendor and brand lines

  CpuInfo intel;
  intel.is_intel = true;
  intel.ext1_ecx = 1u << 5;
  report = ReportOf(intel);
  EXPECT_NE(report.find(Entry(false, "ABM")), std::string::npos);
  EXPECT_NE(report.find(Entry(true, "LZCNT")), std::string::npos);
  size_t marked = 0;
  // Counting the marks shows that the single set bit turns on LZCNT and nothing else.
  for (size_t at = report.find("[x]"); at != std::string::npos; at = report.find("[x]", at + 1)) ++marked;
  EXPECT_EQ(marked, 1u);
}

}  // namespace
}  // namespace skarvel::frontend
