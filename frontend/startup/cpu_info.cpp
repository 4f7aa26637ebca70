// Runs before the processor test: plain code only, no AVX.
#include <cpuid.h>

#include <cstring>

#include "frontend/cpu_info.h"

namespace skarvel::frontend {

namespace {

constexpr std::uint32_t kOsxsaveBit = 1u << 27;
constexpr std::uint32_t kAvxBit = 1u << 28;
constexpr std::uint32_t kAvx2Bit = 1u << 5;
constexpr std::uint32_t kAvx512fBit = 1u << 16;
// XCR0 state components: SSE and AVX registers; AVX-512 opmask and upper ZMM halves.
constexpr std::uint64_t kAvxState = 0x6;
constexpr std::uint64_t kAvx512State = 0xe6;

CpuidLeaf Query(std::uint32_t leaf) {
  CpuidLeaf r{};
  __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

std::uint64_t ReadXcr0() {
  std::uint32_t eax, edx;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<std::uint64_t>(edx) << 32) | eax;
}

CpuInfo InitCPUInfo() {
  CpuInfo info;
  CpuidLeaf leaf0 = Query(0);
  info.highest_basic_leaf = static_cast<std::int32_t>(leaf0.eax);
  std::memcpy(info.vendor, &leaf0.ebx, 4);
  std::memcpy(info.vendor + 4, &leaf0.edx, 4);
  std::memcpy(info.vendor + 8, &leaf0.ecx, 4);
  info.is_intel = std::strcmp(info.vendor, "GenuineIntel") == 0;
  info.is_amd = std::strcmp(info.vendor, "AuthenticAMD") == 0;

  for (std::uint32_t leaf = 0; leaf <= leaf0.eax && info.basic_leaf_count < CpuInfo::kMaxLeaves; ++leaf) {
    info.basic_leaves[info.basic_leaf_count++] = Query(leaf);
  }
  if (leaf0.eax >= 1) {
    CpuidLeaf leaf1 = Query(1);
    info.leaf1_ecx = leaf1.ecx;
    info.leaf1_edx = leaf1.edx;
  }
  if (leaf0.eax >= 7) {
    CpuidLeaf leaf7 = Query(7);
    info.leaf7_ebx = leaf7.ebx;
    info.leaf7_ecx = leaf7.ecx;
  }

  std::uint32_t highest_extended = Query(0x80000000u).eax;
  info.highest_extended_leaf = static_cast<std::int32_t>(highest_extended);
  for (std::uint32_t leaf = 0x80000000u; leaf >= 0x80000000u && leaf <= highest_extended &&
                                         info.extended_leaf_count < CpuInfo::kMaxLeaves;
       ++leaf) {
    info.extended_leaves[info.extended_leaf_count++] = Query(leaf);
  }
  if (highest_extended > 0x80000000u) {
    CpuidLeaf ext1 = Query(0x80000001u);
    info.ext1_ecx = ext1.ecx;
    info.ext1_edx = ext1.edx;
  }
  if (highest_extended >= 0x80000004u) {
    for (std::uint32_t i = 0; i < 3; ++i) {
      CpuidLeaf part = Query(0x80000002u + i);
      std::memcpy(info.brand + 16 * i, &part, 16);
    }
  }
  // XGETBV faults unless the operating system has enabled XSAVE.
  if (info.leaf1_ecx & kOsxsaveBit) info.xcr0 = ReadXcr0();
  return info;
}

}  // namespace

const CpuInfo& GetCpuInfo() {
  static const CpuInfo info = InitCPUInfo();
  return info;
}

bool AvxUsable(std::uint32_t leaf1_ecx, std::uint64_t xcr0) {
  return (leaf1_ecx & kAvxBit) && (leaf1_ecx & kOsxsaveBit) && (xcr0 & kAvxState) == kAvxState;
}

bool Avx2Usable(std::uint32_t leaf1_ecx, std::uint32_t leaf7_ebx, std::uint64_t xcr0) {
  return (leaf7_ebx & kAvx2Bit) && AvxUsable(leaf1_ecx, xcr0);
}

bool Avx512fUsable(std::uint32_t leaf1_ecx, std::uint32_t leaf7_ebx, std::uint64_t xcr0) {
  return (leaf7_ebx & kAvx512fBit) && (leaf1_ecx & kOsxsaveBit) && (xcr0 & kAvx512State) == kAvx512State;
}

bool CPUHasAVX() {
  const CpuInfo& info = GetCpuInfo();
  return AvxUsable(info.leaf1_ecx, info.xcr0);
}

bool CPUHasAVX2() {
  const CpuInfo& info = GetCpuInfo();
  return Avx2Usable(info.leaf1_ecx, info.leaf7_ebx, info.xcr0);
}

bool CPUHasAvx512f() {
  const CpuInfo& info = GetCpuInfo();
  return Avx512fUsable(info.leaf1_ecx, info.leaf7_ebx, info.xcr0);
}

}  // namespace skarvel::frontend
