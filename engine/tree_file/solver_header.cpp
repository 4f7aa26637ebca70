#include "engine/tree_file/solver_header.h"

#include <cmath>

namespace skarvel::engine {

SolverHeader ReadSolverHeader(storage::BinaryReader& reader) {
  SolverHeader header;
  header.flags = reader.ReadValue<uint32_t>();
  header.forgotten_street = reader.ReadValue<int32_t>();
  header.results_iteration = reader.ReadValue<int32_t>();
  for (double& value : header.results) value = reader.ReadValue<double>();
  header.mean_value = reader.ReadValue<double>();
  header.exploitability = reader.ReadValue<double>();
  if (reader.version >= 11) {
    header.has_rake = true;
    header.rake_rate = reader.ReadValue<float>();
    header.rake_cap = reader.ReadValue<float>();
  }
  return header;
}

const char* SolverHeaderFault(const SolverHeader& header, int32_t root_street) {
  const int32_t street = header.forgotten_street;
  // Only streets whose subgames split off below the root can be forgotten.
  if (street != -1 && (street < 2 || street > 3 || street <= root_street)) return "invalid forgotten street";
  if (header.has_rake) {
    const float rate = header.rake_rate, cap = header.rake_cap;
    if (!std::isnan(rate) && !(rate >= 0 && rate <= 1)) return "invalid rake";
    if (!std::isnan(cap) && !(cap >= 0)) return "invalid rake";
  }
  return nullptr;
}

void ApplySolverHeader(GameTree& tree, const SolverHeader& header) {
  // Incomplete exactly while a street is forgotten: its passes then read the values
  // stored at the split roots. With none forgotten the file holds every storage, and a
  // tree kept incomplete could neither solve on (rebuild_forgotten_streets finds nothing
  // to rebuild) nor follow a new rake or boost.
  tree.flags = (tree.flags & kIsomorphismOn) | (header.flags & kNewTree);
  tree.forgotten_street = header.forgotten_street;
  if (tree.forgotten_street >= 0) tree.flags |= kIncompleteTree;
  tree.results_iteration = header.results_iteration;
  for (int k = 0; k < 4; ++k) tree.results[k] = header.results[k];
  tree.mean_value = header.mean_value;
  tree.exploitability = header.exploitability;
}

}  // namespace skarvel::engine
