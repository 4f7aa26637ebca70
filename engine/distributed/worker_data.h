// A worker's part of the solution as one payload (get_worker_data): the split
// records of the river roots inside its subgames, then the regrets and average
// strategies of the turn decision nodes for its turn cards. The payload carries no
// keys: writer and reader walk the same tree and the same subgame assignment.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace skarvel::engine {

// The data cannot be written or read: no tree dealt for this worker set, a street
// forgotten, or a payload that does not fit the tree or holds values the solver never
// keeps (a negative or non-finite reach, regret or strategy sum, a non-finite value).
class WorkerDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Worker w's payload (compressed); a worker sends its own (its worker index).
std::vector<uint8_t> WriteWorkerData(int32_t worker);
// Reads worker i's payload into this process's tree. Every count is checked
// against the tree, and the payload must end where the tree's data ends. A refused
// payload changes nothing.
void ReadWorkerData(int32_t worker, const std::vector<uint8_t>& payload);

}  // namespace skarvel::engine
