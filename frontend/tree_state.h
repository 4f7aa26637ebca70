// The front end's record of the built tree: whether one exists, and the board,
// ranges, pot and first street it was built with (copies taken at every build).
#pragma once

#include <cstdint>

#include "cards/card_mask.h"
#include "cards/combos.h"

namespace skarvel::frontend {

extern bool tree_present;
extern cards::BoardCards tree_board;
extern cards::PlayerRange tree_ranges[2];  // OOP, IP
extern double tree_pot_values[3];          // the three pot values
extern std::int32_t start_street;          // 1 flop, 2 turn, 3 river; 0 before any build

// The pot the built tree's payoffs were made with. Every value reported of the tree
// adds or prints this one: set_pot after the build applies to the next build only.
inline double TreePot() { return tree_pot_values[2]; }

// The lowest rank the built tree deals (its card tables keep the low card they were
// built with: set_low_card after the build applies to the next build only); the
// setting while no tree is built.
int TreeLowRank();

// Fails with "missing/incorrect tree" unless a tree is present, and with "not
// available on a worker" for a command other than its master's lines (kForwarded)
// on a worker's share of a tree.
void RequireTree();

}  // namespace skarvel::frontend
