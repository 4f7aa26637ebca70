/*
 * Holds the chosen compression and scheduler settings and translates levels between words, numbers
 * and engine storage pairs. It also picks a level automatically: FlopSuitCount selects a row of
 * factors, and ChooseAutoCompression scales the uncompressed size by them until one estimate fits
 * the given memory, a figure AvailableMemoryBytes can supply.
 */
#include "frontend/compression.h"

#include <sys/sysinfo.h>

#include "frontend/meminfo.h"
#include "frontend/text_utils.h"

namespace skarvel::frontend {

constinit std::int32_t compression_setting = kCompressionAuto;
constinit std::int32_t scheduler_setting = 1;

namespace {

// Indexed by level + 1 because auto is -1, so the order must follow the level constants.
constexpr const char* kLevelNames[] = {"auto", "none", "low", "medium", "high", "max", "fast"};

// Storage factor of a level by the flop's suit count (1 monotone, 2 two-tone, 3 rainbow).
struct SuitFactors {
  double low, medium, high, fast;
};
constexpr SuitFactors kFactors[3] = {
    {0.54, 0.41, 0.35, 0.68},
    {0.53, 0.39, 0.33, 0.68},
    {0.51, 0.36, 0.32, 0.68},
};

}  // namespace

CompressionPair CompressionPairOf(int level) {
  switch (level) {
    case kCompressionLow: return {0, 1};
    case kCompressionMedium: return {1, 1};
    case kCompressionHigh: return {1, 2};
    case kCompressionMax: return {2, 2};
    case kCompressionFast: return {0, 3};
    default: return {0, 0};
  }
}

const char* CompressionName(int level) {
  if (level < kCompressionAuto || level > kCompressionFast) return "";
  return kLevelNames[level + 1];
}

int ParseCompressionLevel(const std::string& word) {
  // Names are tried before numbers, since ParseInt32 throws on a word that is no integer.
  for (int level = kCompressionAuto; level <= kCompressionFast; ++level)
    if (word == kLevelNames[level + 1]) return level;
  const int number = ParseInt32(word);
  if (number < 0) return kCompressionAuto;
  return number > kCompressionFast ? kCompressionFast : number;
}

int FlopSuitCount(cards::CardMask flop) {
  int suits = 0;
  // Each suit fills its own run of kRankCount bits in the mask; a suit counts once however many of
  // its cards are there.
  for (int suit = 0; suit < cards::kSuitCount; ++suit)
    if ((flop >> (cards::kRankCount * suit)) & 0x1fff) ++suits;
  return suits;
}

int ChooseAutoCompression(std::uint64_t uncompressed_bytes, std::uint64_t available_bytes, int flop_suits) {
  // Counts outside 1..3 are clamped to the nearest row, so an empty flop uses the one-suit
  // factors.
  const int row = flop_suits < 1 ? 0 : flop_suits > 3 ? 2 : flop_suits - 1;
  const SuitFactors& factors = kFactors[row];
  const double size = double(uncompressed_bytes);
  const double available = double(available_bytes);
  const struct {
    int level;
    double factor;
  } candidates[] = {{kCompressionFast, factors.fast},
                    {kCompressionLow, factors.low},
                    {kCompressionMedium, factors.medium},
                    {kCompressionHigh, factors.high}};
  // The factors fall from fast to high, so the first fit is the least compressed candidate. With
  // 10 GB, three suits and 4 GB available, fast (6.8) and low (5.1) fail and medium (3.6) is
  // chosen.
  for (const auto& candidate : candidates)
    if (size * candidate.factor < available) return candidate.level;
  // Max has no factor here: it is returned without an estimate, even if it may not fit.
  return kCompressionMax;
}

std::uint64_t AvailableMemoryBytes() {
  ReadMeminfo();
  struct sysinfo info {};
  sysinfo(&info);
  const double bytes = double((meminfo_buffers_kb + meminfo_cached_kb) * 1024) +
                       double(std::uint64_t(info.freeram) * info.mem_unit);
  // The tenth is held back from the whole sum, buffers and cache included, not from free RAM
  // alone.
  return std::uint64_t(bytes * 0.9);
}

}  // namespace skarvel::frontend
