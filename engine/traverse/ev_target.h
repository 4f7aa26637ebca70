// The target of the one EV pass that runs: a node on one board, and the two
// per-hand results the traversal fills when it completes that node.
#pragma once

#include <cstdint>

#include "engine/game_tree.h"
#include "eval/float_buffer.h"

namespace skarvel::engine {

struct EVTarget {
  GameNode* node = nullptr;
  int32_t turn = -1;   // turn index, -1 none
  int32_t river = -1;  // river index, -1 none
  eval::FloatBuffer ev;      // per hand: the traverser's value / the opponent's compatible reach
  eval::FloatBuffer weight;  // per hand: compatible reach x deal count x own reach
};

}  // namespace skarvel::engine
