// Which storage classes a decision node gets, and their construction.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/river16_settings.h"
#include "storage/river_layout.h"
#include "storage/storage_interface.h"
#include "storage/subgame_ownership.h"

namespace skarvel::storage {

enum class StorageClass : uint8_t {
  kNone,
  kStorageUnit,
  kTurnStorage,
  kRiverStorage,
  kCompressedRiverStorage,
  kShortRiverStorage,
  kRiverStorage16,
  kAdaptiveRiverStorage,
};

const char* StorageClassName(StorageClass storage_class);

// One storage to create. The three flags are the arguments of CompressedRiverStorage.
struct StorageSpec {
  StorageClass storage_class = StorageClass::kNone;
  bool primary = false;
  bool sixteen_bit = false;
  int32_t level = 0;

  bool operator==(const StorageSpec&) const = default;
};

struct NodeStorageSpecs {
  StorageSpec primary;
  StorageSpec secondary;  // kNone: the node keeps no strategy sums
};

struct StorageSelection {
  int32_t street = 1;       // of the node: 1 flop, 2 turn, 3 river
  int32_t root_street = 1;  // of the tree's root node
  bool average = true;      // the tree keeps strategy sums
  bool river_strategy = true;  // river strategy sums are kept
  int32_t compression_level = 0;
  int32_t river_mode = 0;
  bool version_above_4 = true;  // of the tree's data version
  bool version_above_9 = true;
};

NodeStorageSpecs SelectNodeStorage(const StorageSelection& selection);

// What the constructors take: A, the flop hand count, the per-turn-card hand
// counts, the river layout for A actions, and the deal of the tree's subgames
// (null: a process alone, which holds every subgame).
struct StorageShape {
  int32_t action_count = 0;
  int32_t flop_hand_count = 0;
  const std::vector<int32_t>* turn_hand_counts = nullptr;
  const RiverLayout* layout = nullptr;
  const SubgameOwnership* ownership = nullptr;
  // The tree's precision of 16-bit regrets (null: the settings at each use).
  const SixteenBitPrecision* precision = nullptr;
};

// The storage of spec; null when this program has no such class (or for kNone).
std::unique_ptr<StorageInterface> CreateStorage(const StorageSpec& spec, const StorageShape& shape);

}  // namespace skarvel::storage
