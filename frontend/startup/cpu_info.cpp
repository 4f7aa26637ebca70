// Processor identification (CPUID), the instruction-set tests that start-up makes
// before any AVX code runs, and the processor report. Plain code: like all of
// frontend/startup/ it is compiled without AVX (cmake/isa.cmake).
#include "frontend/startup/cpu_info.h"

#include <cpuid.h>

#include <cstring>
#include <iterator>

#include "frontend/output.h"
#include "frontend/text_utils.h"

namespace skarvel::frontend {

namespace {

// Bits of leaf 1 ECX for this constant and the next, then bits of leaf 7 EBX for the two after
// them. Testing one against the other word would read an unrelated feature.
constexpr std::uint32_t kOsxsaveBit = 1u << 27;
constexpr std::uint32_t kAvxBit = 1u << 28;
constexpr std::uint32_t kAvx2Bit = 1u << 5;
constexpr std::uint32_t kAvx512fBit = 1u << 16;
// XCR0 state components: SSE and AVX registers; AVX-512 opmask and upper ZMM halves.
constexpr std::uint64_t kAvxState = 0x6;
// Includes the two bits of kAvxState (0x6) and adds 0xe0, bits 5 to 7: the opmask registers, the
// upper halves of the first sixteen ZMM registers, and the remaining sixteen ZMM registers.
constexpr std::uint64_t kAvx512State = 0xe6;

// Asks for subleaf 0 explicitly, which leaf 7 needs because it also reads ECX. There is no range
// check here, so callers compare with the highest leaf before they rely on the answer.
CpuidLeaf Query(std::uint32_t leaf) {
  CpuidLeaf r{};
  __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

// ECX = 0 selects XCR0, which comes back in two halves, the high one in EDX.
std::uint64_t ReadXcr0() {
  std::uint32_t eax, edx;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<std::uint64_t>(edx) << 32) | eax;
}

CpuInfo InitCPUInfo() {
  CpuInfo info;
  CpuidLeaf leaf0 = Query(0);
  info.highest_basic_leaf = static_cast<std::int32_t>(leaf0.eax);
  // CPUID spreads the vendor text over EBX, EDX and ECX in that order. The copies fill 12 bytes,
  // and the zeroed thirteenth ends the string for strcmp.
  std::memcpy(info.vendor, &leaf0.ebx, 4);
  std::memcpy(info.vendor + 4, &leaf0.edx, 4);
  std::memcpy(info.vendor + 8, &leaf0.ecx, 4);
  info.is_intel = std::strcmp(info.vendor, "GenuineIntel") == 0;
  info.is_amd = std::strcmp(info.vendor, "AuthenticAMD") == 0;

  // Leaf 0 is kept as well, so a highest leaf of 22 gives 23 entries. The count limit keeps the
  // array in bounds whatever the processor reports.
  for (std::uint32_t leaf = 0; leaf <= leaf0.eax && info.basic_leaf_count < CpuInfo::kMaxLeaves; ++leaf) {
    info.basic_leaves[info.basic_leaf_count++] = Query(leaf);
  }
  // When a leaf is not supported its words stay 0, so its features read as absent; the leaf 7
  // block below works the same way.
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
  // A processor without extended leaves reports a lower number here, and the loop stores nothing.
  // The first comparison would end the loop if the leaf number wrapped round to 0.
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
  // The brand text needs all three leaves up to 0x80000004; without them it stays empty.
  if (highest_extended >= 0x80000004u) {
    for (std::uint32_t i = 0; i < 3; ++i) {
      CpuidLeaf part = Query(0x80000002u + i);
      // Each leaf gives 16 characters, placed at offsets 0, 16 and 32, and the 49th byte stays 0.
      // Copying the struct whole relies on its fields being in the order eax, ebx, ecx, edx.
      std::memcpy(info.brand + 16 * i, &part, 16);
    }
  }
  // XGETBV faults unless the operating system has enabled XSAVE.
  if (info.leaf1_ecx & kOsxsaveBit) info.xcr0 = ReadXcr0();
  return info;
}

}  // namespace

// The static local is filled once, even if several threads make the first call together, and the
// reference stays valid until the process exits.
const CpuInfo& GetCpuInfo() {
  static const CpuInfo info = InitCPUInfo();
  return info;
}

// Both state bits must be set, not just one: XCR0 = 0x7 passes, while 0x3 masks to 0x2 and fails
// because the AVX registers are not saved.
bool AvxUsable(std::uint32_t leaf1_ecx, std::uint64_t xcr0) {
  return (leaf1_ecx & kAvxBit) && (leaf1_ecx & kOsxsaveBit) && (xcr0 & kAvxState) == kAvxState;
}

// AVX2 works on the same registers as AVX, so it adds only its own feature bit to that test.
bool Avx2Usable(std::uint32_t leaf1_ecx, std::uint32_t leaf7_ebx, std::uint64_t xcr0) {
  return (leaf7_ebx & kAvx2Bit) && AvxUsable(leaf1_ecx, xcr0);
}

// AvxUsable is not needed for the register state, as the mask already covers it. XCR0 = 0xe7
// passes, while 0x7 masks to 0x6 and fails.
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

namespace {

// Names the CPUID register that holds a feature's bit; FeatureWord maps it to the field of
// CpuInfo.
enum class Word { kLeaf1Ecx, kLeaf1Edx, kLeaf7Ebx, kLeaf7Ecx, kExt1Ecx, kExt1Edx };
// Restricts an entry to one maker's processors, for bits whose name depends on the maker.
enum class Vendor { kAny, kIntel, kAmd };

struct Feature {
  const char* name;
  Word word;
  int bit;
  Vendor vendor;
};

// Entries print in this order, and EndsLine breaks lines by position, so adding or moving one
// changes the layout. ABM and LZCNT share bit 5 of the same word, and the vendor decides which of
// them is ticked.
constexpr Feature kFeatures[] = {
    {"3DNOW", Word::kExt1Edx, 31, Vendor::kAmd},      {"3DNOWEXT", Word::kExt1Edx, 30, Vendor::kAmd},
    {"ABM", Word::kExt1Ecx, 5, Vendor::kAmd},         {"ADX", Word::kLeaf7Ebx, 19, Vendor::kAny},
    {"AES", Word::kLeaf1Ecx, 25, Vendor::kAny},       {"AVX", Word::kLeaf1Ecx, 28, Vendor::kAny},
    {"AVX2", Word::kLeaf7Ebx, 5, Vendor::kAny},       {"AVX512CD", Word::kLeaf7Ebx, 28, Vendor::kAny},
    {"AVX512ER", Word::kLeaf7Ebx, 27, Vendor::kAny},  {"AVX512F", Word::kLeaf7Ebx, 16, Vendor::kAny},
    {"AVX512PF", Word::kLeaf7Ebx, 26, Vendor::kAny},  {"BMI1", Word::kLeaf7Ebx, 3, Vendor::kAny},
    {"BMI2", Word::kLeaf7Ebx, 8, Vendor::kAny},       {"CLFSH", Word::kLeaf1Edx, 19, Vendor::kAny},
    {"CMPXCHG16B", Word::kLeaf1Ecx, 13, Vendor::kAny}, {"CX8", Word::kLeaf1Edx, 8, Vendor::kAny},
    {"ERMS", Word::kLeaf7Ebx, 9, Vendor::kAny},       {"F16C", Word::kLeaf1Ecx, 29, Vendor::kAny},
    {"FMA", Word::kLeaf1Ecx, 12, Vendor::kAny},       {"FSGSBASE", Word::kLeaf7Ebx, 0, Vendor::kAny},
    {"FXSR", Word::kLeaf1Edx, 24, Vendor::kAny},      {"HLE", Word::kLeaf7Ebx, 4, Vendor::kIntel},
    {"INVPCID", Word::kLeaf7Ebx, 10, Vendor::kAny},   {"LAHF", Word::kExt1Ecx, 0, Vendor::kAny},
    {"LZCNT", Word::kExt1Ecx, 5, Vendor::kIntel},     {"MMX", Word::kLeaf1Edx, 23, Vendor::kAny},
    {"MMXEXT", Word::kExt1Edx, 22, Vendor::kAmd},     {"MONITOR", Word::kLeaf1Ecx, 3, Vendor::kAny},
    {"MOVBE", Word::kLeaf1Ecx, 22, Vendor::kAny},     {"MSR", Word::kLeaf1Edx, 5, Vendor::kAny},
    {"OSXSAVE", Word::kLeaf1Ecx, 27, Vendor::kAny},   {"PCLMULQDQ", Word::kLeaf1Ecx, 1, Vendor::kAny},
    {"POPCNT", Word::kLeaf1Ecx, 23, Vendor::kAny},    {"PREFETCHWT1", Word::kLeaf7Ecx, 0, Vendor::kAny},
    {"RDRAND", Word::kLeaf1Ecx, 30, Vendor::kAny},    {"RDSEED", Word::kLeaf7Ebx, 18, Vendor::kAny},
    {"RDTSCP", Word::kExt1Edx, 27, Vendor::kIntel},   {"RTM", Word::kLeaf7Ebx, 11, Vendor::kIntel},
    {"SEP", Word::kLeaf1Edx, 11, Vendor::kAny},       {"SHA", Word::kLeaf7Ebx, 29, Vendor::kAny},
    {"SSE", Word::kLeaf1Edx, 25, Vendor::kAny},       {"SSE2", Word::kLeaf1Edx, 26, Vendor::kAny},
    {"SSE3", Word::kLeaf1Ecx, 0, Vendor::kAny},       {"SSE4.1", Word::kLeaf1Ecx, 19, Vendor::kAny},
    {"SSE4.2", Word::kLeaf1Ecx, 20, Vendor::kAny},    {"SSE4a", Word::kExt1Ecx, 6, Vendor::kAmd},
    {"SSSE3", Word::kLeaf1Ecx, 9, Vendor::kAny},      {"SYSCALL", Word::kExt1Edx, 11, Vendor::kIntel},
    {"TBM", Word::kExt1Ecx, 21, Vendor::kAmd},        {"XOP", Word::kExt1Ecx, 11, Vendor::kAmd},
    {"XSAVE", Word::kLeaf1Ecx, 26, Vendor::kAny},
};
// Ties the table to EndsLine, whose last break comes after entry 51; a longer table would leave
// its final line open.
static_assert(std::size(kFeatures) == 51);

std::uint32_t FeatureWord(const CpuInfo& info, Word word) {
  switch (word) {
    case Word::kLeaf1Ecx: return info.leaf1_ecx;
    case Word::kLeaf1Edx: return info.leaf1_edx;
    case Word::kLeaf7Ebx: return info.leaf7_ebx;
    case Word::kLeaf7Ecx: return info.leaf7_ecx;
    case Word::kExt1Ecx: return info.ext1_ecx;
    case Word::kExt1Edx: return info.ext1_edx;
  }
  // Reached only for a value outside the enum; 0 makes the feature read as absent.
  return 0;
}

// Tests CPUID bits only, without XCR0, so the report can tick AVX on a machine where CPUHasAVX
// returns false. On a processor of another maker, the Intel and AMD entries stay unticked even if
// the bit is set.
bool HasFeature(const CpuInfo& info, const Feature& feature) {
  if (!((FeatureWord(info, feature.word) >> feature.bit) & 1)) return false;
  if (feature.vendor == Vendor::kIntel) return info.is_intel;
  if (feature.vendor == Vendor::kAmd) return info.is_amd;
  return true;
}

// The report's lines end after these entries (counted from 1).
bool EndsLine(int entry) {
  // Gives five rows of 8, then one of 7 and one of 4: 40 + 7 + 4 = 51.
  return entry == 8 || entry == 16 || entry == 24 || entry == 32 || entry == 40 || entry == 47 || entry == 51;
}

}  // namespace

std::string GetCPUVendor() { return TrimSpaces(GetCpuInfo().vendor); }
std::string GetCPUBrand() { return TrimSpaces(GetCpuInfo().brand); }

void PrintCPUFeatures() { PrintCPUFeatures(GetCpuInfo()); }

void PrintCPUFeatures(const CpuInfo& info) {
  PrintOut("%s\n", TrimSpaces(info.vendor).c_str());
  PrintOut("%s\n", TrimSpaces(info.brand).c_str());
  int entry = 0;
  for (const Feature& feature : kFeatures) {
    // Names are left-aligned and padded to 13 characters, which keeps the columns straight.
    PrintOut("%s %-13s", HasFeature(info, feature) ? "[x] " : "[ ] ", feature.name);
    // Incremented before the call, because EndsLine counts entries from 1.
    if (EndsLine(++entry)) PrintOut("\n");
  }
}

}  // namespace skarvel::frontend
