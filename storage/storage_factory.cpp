/*
 * Decides which storage class a node gets and builds it. SelectNodeStorage turns a selection into
 * two specs, the second of which depends on s.average, and CreateStorage turns one spec and a
 * shape into an object. The two steps share nothing but the spec, so a choice can be inspected or
 * named through StorageClassName without allocating a storage.
 */
#include "storage/storage_factory.h"

#include "storage/adaptive_river_storage.h"
#include "storage/compressed_river_storage.h"
#include "storage/river_storage.h"
#include "storage/river_storage16.h"
#include "storage/short_river_storage.h"
#include "storage/storage_unit.h"
#include "storage/turn_storage.h"

namespace skarvel::storage {

const char* StorageClassName(StorageClass storage_class) {
  switch (storage_class) {
    case StorageClass::kNone: return "none";
    case StorageClass::kStorageUnit: return "StorageUnit";
    case StorageClass::kTurnStorage: return "TurnStorage";
    case StorageClass::kRiverStorage: return "RiverStorage";
    case StorageClass::kCompressedRiverStorage: return "CompressedRiverStorage";
    case StorageClass::kShortRiverStorage: return "ShortRiverStorage";
    case StorageClass::kRiverStorage16: return "RiverStorage16";
    case StorageClass::kAdaptiveRiverStorage: return "AdaptiveRiverStorage";
  }
  // Reached only by a value that matches none of the enumerators above.
  return "unknown";
}

namespace {

StorageSpec Plain(StorageClass storage_class) { return StorageSpec{storage_class}; }

StorageSpec Compressed(bool primary, bool sixteen_bit, int32_t level) {
  return StorageSpec{StorageClass::kCompressedRiverStorage, primary, sixteen_bit, level};
}

// The root street is tested first and wins over compression: root_street 2 with version_above_4
// and compression_level 2 still gives RiverStorage.
StorageSpec RiverPrimary(const StorageSelection& s) {
  if (s.root_street == 3 || (s.root_street == 2 && s.version_above_4)) return Plain(StorageClass::kRiverStorage);
  if (s.compression_level != 0) return Compressed(true, false, s.compression_level);
  return Plain(StorageClass::kShortRiverStorage);
}

// Returns an empty spec unless both the average and the river strategy are wanted.
StorageSpec RiverSecondary(const StorageSelection& s) {
  if (!s.average || !s.river_strategy) return {};
  switch (s.river_mode) {
    case 0: return Plain(StorageClass::kRiverStorage);
    case 3:
      // Mode 3 selects a 16-bit or adaptive class only for root_street 1; other roots get the same
      // class as mode 0.
      if (s.root_street != 1) return Plain(StorageClass::kRiverStorage);
      return Plain(s.version_above_9 ? StorageClass::kRiverStorage16 : StorageClass::kAdaptiveRiverStorage);
    // Any other mode is passed on as the compression level, so river_mode 2 becomes level 2.
    default: return Compressed(false, s.version_above_9, s.river_mode);
  }
}

}  // namespace

NodeStorageSpecs SelectNodeStorage(const StorageSelection& s) {
  switch (s.street) {
    case 1: return {Plain(StorageClass::kStorageUnit), s.average ? Plain(StorageClass::kStorageUnit) : StorageSpec{}};
    case 2: return {Plain(StorageClass::kTurnStorage), s.average ? Plain(StorageClass::kTurnStorage) : StorageSpec{}};
    // Every street other than 1 and 2 is handled as a river node.
    default: return {RiverPrimary(s), RiverSecondary(s)};
  }
}

// The shape must carry what the chosen class needs; ownership and precision reach only the classes
// that take them.
std::unique_ptr<StorageInterface> CreateStorage(const StorageSpec& spec, const StorageShape& shape) {
  switch (spec.storage_class) {
    case StorageClass::kStorageUnit:
      return std::make_unique<StorageUnit>(shape.action_count, shape.flop_hand_count);
    case StorageClass::kTurnStorage:
      // The hand counts are dereferenced here, so they must not be null for this class.
      return std::make_unique<TurnStorage>(shape.action_count, *shape.turn_hand_counts, shape.ownership);
    case StorageClass::kRiverStorage:
      return std::make_unique<RiverStorage>(shape.layout);
    case StorageClass::kShortRiverStorage:
      return std::make_unique<ShortRiverStorage>(shape.layout, shape.ownership, shape.precision);
    case StorageClass::kCompressedRiverStorage:
      return std::make_unique<CompressedRiverStorage>(shape.layout, spec.primary, spec.sixteen_bit, spec.level,
                                                      shape.precision);
    case StorageClass::kRiverStorage16:
      return std::make_unique<RiverStorage16>(shape.layout, shape.ownership);
    case StorageClass::kAdaptiveRiverStorage:
      return std::make_unique<AdaptiveRiverStorage>(shape.layout);
    // Covers kNone as well, so a caller has to expect null for a node without this storage.
    default:
      return nullptr;
  }
}

}  // namespace skarvel::storage
