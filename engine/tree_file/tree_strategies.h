// The strategy sections of a tree file, read into a tree built from the file's
// situation with the file's compression level applied and its solver header in
// force (first forgotten street f, version v = the reader's version):
//   int32 iteration count;
//   per node: its split records (when kept: f < 0, the node's street <= f, or
//   v < 3), then, when f < 0 or v <= 3, its regret and average storages' stored forms
//   (a river node's strategy sums only when the tree the file was written from kept
//   them; nothing in the file says whether it did);
//   v >= 4: per kept record four int32 sizes of its value arrays; unless the tree
//   flag is set, a coded section with those arrays; when f >= 0, a coded section
//   with the saved average strategies of the nodes above the forgotten street.
//
// Every count and size is checked against the tree before anything is allocated
// for it: a split array holds the hand count of its board or nothing.
#pragma once

#include <cstdint>

#include "engine/game_tree.h"
#include "engine/tree_file/solver_header.h"
#include "storage/io/binary_reader.h"
#include "storage/io/save_decompressor.h"

namespace skarvel::engine {

// How a reading takes the river strategy sums. A file written from a tree that kept
// them holds them at every river node, one written from a tree that kept none holds
// none. Read as holding them, they go into the tree's sum storages, or are read past
// when the tree keeps none; read as holding none, the tree's river sums stay empty,
// as a new tree's (with the regrets' locks), and fill from its next solve.
struct RiverSumsReading {
  bool in_file = true;   // the file is read as one that holds them
  bool reached = false;  // set when the reading comes to the first of them: from there
                         // on a file without them is read otherwise than one with them
};

// Allocates the tree's storages, then reads the sections. Prints "#progress %d"
// lines while notifications are on. Malformed data throws storage::IOException,
// a storage that cannot get its memory std::bad_alloc; the tree is then partly
// filled.
void ReadTreeStrategies(GameTree& tree, storage::BinaryReader& reader, bool tree_file_flag,
                        RiverSumsReading& river_sums);

// Everything of a tree file after its compression level, into a tree built from
// the file with that level applied (storages created for every street): the
// header's state, then the strategies. With a forgotten street, that street's
// storages are dropped first (the file holds none of them), and its split
// records' re-solved marks are cleared afterwards, so queries re-solve.
void LoadSolverState(GameTree& tree, const SolverHeader& header, storage::BinaryReader& reader, bool tree_file_flag,
                     RiverSumsReading& river_sums);

// One node's saved average strategy on board i (-1 on the flop, the turn index on
// the turn): A - 1 blocks of 16-bit thousandths, the last action taking what is
// left of 1000 (at least 0), stored as the node's regrets, so regret matching
// gives the saved strategy back. Nothing for a node without regret storage.
void LoadSavedNodeStrategy(GameNode& node, storage::SaveDecompressor& decompressor, int32_t i);

}  // namespace skarvel::engine
