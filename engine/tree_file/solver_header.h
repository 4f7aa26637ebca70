// The solver header of a tree file: the summary of the last solve that the file
// carries between its line tree and its strategies.
//   uint32 flags, int32 first forgotten street, int32 results iteration,
//   double x 4 results (BR0, V0, BR1, V1), double mean value, double exploitability,
//   version 11 and later: float rake rate, float rake cap.
#pragma once

#include <cstdint>

#include "engine/game_tree.h"
#include "storage/io/binary_reader.h"

namespace skarvel::engine {

struct SolverHeader {
  uint32_t flags = 0;
  int32_t forgotten_street = -1;
  int32_t results_iteration = -1;
  double results[4] = {0, 0, 0, 0};
  double mean_value = 0;
  double exploitability = 0;
  bool has_rake = false;  // the file's version carries the rake
  float rake_rate = 0;
  float rake_cap = 0;
};

// Reads the header as the reader's version lays it out; reader errors propagate.
SolverHeader ReadSolverHeader(storage::BinaryReader& reader);

// The reason a header cannot describe a tree whose root lies on root_street (1
// flop, 2 turn, 3 river), or null: a forgotten street other than -1 or a street
// with split subgames below the root, and a rake outside what set_rake takes
// (rate 0..1, cap 0 or more; NaN stands for no rake).
const char* SolverHeaderFault(const SolverHeader& header, int32_t root_street);

// Sets the tree's flags (its own isomorphism bit stays, for it was built with it;
// the tree is incomplete when a street is forgotten, whatever the flags say),
// forgotten street and results from the header.
void ApplySolverHeader(GameTree& tree, const SolverHeader& header);

}  // namespace skarvel::engine
