// Creating a decision node's storages: the classes the storage selection picks
// for the node's street, the tree's root street, compression pair and data
// version, with the node's shape.
#pragma once

#include <cstdint>

#include "cards/board_tables.h"
#include "engine/game_tree.h"
#include "storage/river_layout.h"

namespace skarvel::engine {

// Everything of the tree the selection reads, besides the node.
struct NodeStorageContext {
  const cards::BoardTables* board_tables = nullptr;
  uint64_t* storage_entries = nullptr;  // four counters, by street
  bool average = true;                  // the tree keeps strategy sums (average_mode != 0)
  bool river_strategy = true;           // and keeps them at river nodes too
  int32_t root_street = 1;
  int32_t compression_level = 0;
  int32_t river_mode = 0;
  bool version_above_4 = true;
  bool version_above_9 = true;
  // The deal of the tree's subgames, which outlives the storages (null: all are local).
  const storage::SubgameOwnership* ownership = nullptr;
  // The tree's precision of 16-bit regrets, which outlives the storages.
  const storage::SixteenBitPrecision* precision = nullptr;
};

// Does nothing for a terminal. Otherwise deletes the node's storages, clears
// `allocated`, creates the new ones (a river secondary only with the context's
// river_strategy) and adds the regret storage's entry count to
// the counter of the node's street. layout: the tree's layout for the node's
// action count (read by river nodes only). Returns false, leaving the node
// without storages, when this program lacks a class the node needs.
bool CreateNodeStorage(GameNode& node, const storage::RiverLayout* layout, const NodeStorageContext& context);

// The context of a tree: its board tables, counters, averaging (river strategies as
// the tree's storages were made), root street, compression pair, data version, deal and
// precision of 16-bit regrets.
NodeStorageContext TreeStorageContext(GameTree& tree);

}  // namespace skarvel::engine
