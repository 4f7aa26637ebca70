/*
 * Builds the storages of a decision node in two steps: a selection made from the street and the
 * tree's settings picks the classes, then a shape with the node's action and hand counts sizes
 * them. TreeStorageContext gathers the tree's part once, and CreateNodeStorage can then be called
 * with it for node after node.
 */
#include "engine/node_storage.h"

#include "storage/storage_factory.h"

namespace skarvel::engine {

bool CreateNodeStorage(GameNode& node, const storage::RiverLayout* layout, const NodeStorageContext& context) {
  if (!node.IsDecision()) return true;
  // The old storages go before the new ones are made, so the two never take memory together, but a
  // failure below cannot bring them back.
  node.regret_storage.reset();
  node.average_storage.reset();
  node.allocated = 0;

  storage::StorageSelection selection;
  selection.street = node.street;
  selection.root_street = context.root_street;
  selection.average = context.average;
  selection.river_strategy = context.river_strategy;
  selection.compression_level = context.compression_level;
  selection.river_mode = context.river_mode;
  selection.version_above_4 = context.version_above_4;
  selection.version_above_9 = context.version_above_9;
  const storage::NodeStorageSpecs specs = storage::SelectNodeStorage(selection);

  storage::StorageShape shape;
  shape.action_count = node.ActionCount();
  shape.flop_hand_count = static_cast<int32_t>(context.board_tables->hands.size());
  shape.turn_hand_counts = &context.board_tables->turn_hand_counts;
  shape.layout = layout;
  shape.ownership = context.ownership;
  shape.precision = context.precision;
  auto primary = storage::CreateStorage(specs.primary, shape);
  std::unique_ptr<storage::StorageInterface> secondary;
  if (specs.secondary.storage_class != storage::StorageClass::kNone) {
    secondary = storage::CreateStorage(specs.secondary, shape);
    if (!secondary) return false;
  }
  // Both results are tested before the counter and the node are touched, so a failure adds no
  // entries to the counter.
  if (!primary) return false;
  context.storage_entries[node.street] += primary->EntryCount(-1);
  node.regret_storage = std::move(primary);
  node.average_storage = std::move(secondary);
  return true;
}

// The context points into the tree, so it must not be used after the tree is gone.
NodeStorageContext TreeStorageContext(GameTree& tree) {
  NodeStorageContext context;
  context.board_tables = tree.board_tables.get();
  context.storage_entries = tree.storage_entries;
  context.average = tree.average_mode != 0;
  context.river_strategy = tree.river_strategy != 0;
  context.root_street = tree.nodes.empty() ? 1 : tree.nodes[0].street;
  context.compression_level = tree.compression_level;
  context.river_mode = tree.river_mode;
  // Version 5 sets only the first flag, version 10 sets both.
  context.version_above_4 = tree.data_version > 4;
  context.version_above_9 = tree.data_version > 9;
  context.ownership = &tree.registry;
  context.precision = &tree.sixteen_bit_precision;
  return context;
}

}  // namespace skarvel::engine
