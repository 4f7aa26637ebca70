// The front end's record of the built tree: whether one exists, and the spot it was
// built or loaded from.
#pragma once

#include <cstdint>

#include "cards/card_mask.h"
#include "cards/combos.h"

namespace skarvel::frontend {

extern bool tree_present;

// The spot a tree was built or loaded from, which the reports, node paths and tree
// files read as the tree's board, ranges, pot, first street and effective stack
// (the largest line amount, truncated). A build or a load takes it whole as its
// tree is installed (a refused one leaves it); free_tree leaves the last one.
struct TreeSpot {
  cards::BoardCards board{};
  cards::PlayerRange ranges[2] = {};  // OOP, IP
  double pot_values[3] = {0, 0, 0};   // the three pot values
  std::int32_t start_street = 0;      // 1 flop, 2 turn, 3 river; 0 before any build
  std::int32_t effective_stack = 0;
};
extern TreeSpot tree_spot;

// The pot the built tree's payoffs were made with. Every value reported of the tree
// adds or prints this one: set_pot after the build applies to the next build only.
inline double TreePot() { return tree_spot.pot_values[2]; }

// The lowest rank the built tree deals (its card tables keep the low card they were
// built with: set_low_card after the build applies to the next build only); the
// setting while no tree is built.
int TreeLowRank();

// Fails with "missing/incorrect tree" unless a tree is present, and with "not
// available on a worker" for a command other than its master's lines (kForwarded)
// on a worker's share of a tree.
void RequireTree();

}  // namespace skarvel::frontend
