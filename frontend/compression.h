// Tree compression settings: the level the user asks for, the engine pair each level
// stands for, and the automatic choice of a level from the tree's uncompressed
// storage size, the memory available and the flop's suits.
#pragma once

#include <cstdint>
#include <string>

#include "cards/card_mask.h"

namespace skarvel::frontend {

inline constexpr int kCompressionAuto = -1;
inline constexpr int kCompressionNone = 0;
inline constexpr int kCompressionLow = 1;
inline constexpr int kCompressionMedium = 2;
inline constexpr int kCompressionHigh = 3;
inline constexpr int kCompressionMax = 4;
inline constexpr int kCompressionFast = 5;

extern std::int32_t compression_setting;  // -1..5, -1 "auto"
extern std::int32_t scheduler_setting;    // 0 or 1; stored only

// The engine's storage pair of a level; a level outside 0..5 gives {0, 0}.
struct CompressionPair {
  std::int32_t storage_level;
  std::int32_t river_mode;
};
CompressionPair CompressionPairOf(int level);

// "auto", "none", "low", "medium", "high", "max", "fast" for -1..5; "" otherwise.
const char* CompressionName(int level);

// A level word: one of the names (exact), else an integer (std::invalid_argument
// without one), negative giving -1 and above 5 giving 5.
int ParseCompressionLevel(const std::string& word);

// Number of different suits among the flop's cards (1..3 for a three-card flop).
int FlopSuitCount(cards::CardMask flop);

// The automatic choice: the first of fast, low, medium, high whose estimate
// (uncompressed bytes x the level's factor for the flop's suit count) is strictly
// below the available bytes; max when none is. Never none.
int ChooseAutoCompression(std::uint64_t uncompressed_bytes, std::uint64_t available_bytes, int flop_suits);

// Memory the automatic choice may plan with: 90% of the free RAM plus the kernel's
// buffers and page cache, in bytes.
std::uint64_t AvailableMemoryBytes();

}  // namespace skarvel::frontend
