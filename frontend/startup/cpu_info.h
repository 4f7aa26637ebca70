// Processor identification (CPUID) and the instruction-set tests of start-up.
// Compiled without AVX (frontend/startup/), so it may run before the processor test.
#pragma once

#include <cstdint>
#include <string>

namespace skarvel::frontend {

struct CpuidLeaf {
  std::uint32_t eax, ebx, ecx, edx;
};

struct CpuInfo {
  // Leaves beyond these counts are not kept (no processor reports that many).
  static constexpr int kMaxLeaves = 256;

  std::int32_t highest_basic_leaf = 0;
  std::int32_t highest_extended_leaf = 0;
  char vendor[13] = {};
  char brand[49] = {};
  bool is_intel = false;
  bool is_amd = false;
  std::uint32_t leaf1_ecx = 0, leaf1_edx = 0;
  std::uint32_t leaf7_ebx = 0, leaf7_ecx = 0;
  std::uint32_t ext1_ecx = 0, ext1_edx = 0;
  // XCR0 as XGETBV reports it; 0 when the operating system has not enabled XSAVE.
  std::uint64_t xcr0 = 0;
  int basic_leaf_count = 0;
  CpuidLeaf basic_leaves[kMaxLeaves] = {};
  int extended_leaf_count = 0;
  CpuidLeaf extended_leaves[kMaxLeaves] = {};
};

// The processor's record, filled on first use.
const CpuInfo& GetCpuInfo();

// Whether the processor has the instruction set and the operating system saves its
// register state (OSXSAVE and XCR0), so its instructions can run.
bool CPUHasAVX();
bool CPUHasAVX2();
bool CPUHasAvx512f();

// The decisions behind the three tests, from the raw words.
bool AvxUsable(std::uint32_t leaf1_ecx, std::uint64_t xcr0);
bool Avx2Usable(std::uint32_t leaf1_ecx, std::uint32_t leaf7_ebx, std::uint64_t xcr0);
bool Avx512fUsable(std::uint32_t leaf1_ecx, std::uint32_t leaf7_ebx, std::uint64_t xcr0);

// Vendor and brand texts trimmed of blanks.
std::string GetCPUVendor();
std::string GetCPUBrand();

// Appends the vendor, brand and feature list of this processor (or of `info`) to
// the command output.
void PrintCPUFeatures();
void PrintCPUFeatures(const CpuInfo& info);

}  // namespace skarvel::frontend
