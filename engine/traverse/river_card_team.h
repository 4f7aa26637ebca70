// The river cards of one turn card shared among the OpenMP team, for the passes of
// a turn subgame that run on one thread outside the solver's phase 1 (a re-solve):
// each river card of each river-street node is a task whose values are kept apart
// until they can be added in river order, as the one-thread loops add them, so
// results do not depend on the team.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/traverse/traversal_context.h"

namespace skarvel::engine {

// While it lives, the river deals of the calling thread's passes share their river
// cards among up to `threads` threads; not on trees whose river storages cannot take
// several river boards of one turn card at once (see RiverBoardsShareable).
class RiverCardSharing {
 public:
  RiverCardSharing(const GameTree& tree, int threads);
  ~RiverCardSharing();
  RiverCardSharing(const RiverCardSharing&) = delete;
  RiverCardSharing& operator=(const RiverCardSharing&) = delete;

 private:
  int saved_;
};

// Whether every river storage of the tree takes updates of different river boards
// of one turn card from different threads at once: all but the strategy sums whose
// width adapts (river mode 3 on trees of data version 9 or earlier), which widen a
// whole turn card at a time.
bool RiverBoardsShareable(const GameTree& tree);

// Decides whether the river deal the calling thread is about to run shares its cards
// (true): the thread has a re-solve team (not on the team's own threads) and the team
// limit lets two or more threads start. A deal the limit holds to one thread runs
// alone (false) and is counted here as a region of one thread (ObserveRegion), so that
// the limit can try more threads again.
bool DecideRiverCardSharing();

// Runs task(k) for every k < count on the calling thread's re-solve team, the threads
// RiverCardSharing gave it (RunPooledTasks); the tasks do not share their own deals.
void RunOnResolveTeam(const GameTree& tree, int count, const std::function<void(int)>& task);

// The values of one group of river subtrees, added up in river order while the
// team's tasks finish their rivers in any order: the thread that completes a river
// adds it, and the rivers completed before it that waited for it, as far as they
// follow on without a gap. One thread at a time adds a group's rivers; a thread that
// finds another adding leaves its river to that one and does not wait.
class RiverOrderedSum {
 public:
  explicit RiverOrderedSum(int32_t rivers)
      : complete_(std::make_unique<std::atomic<uint8_t>[]>(static_cast<size_t>(rivers))), rivers_(rivers) {}

  // Marks river r complete (its values written) and calls add(river) for each river
  // that this thread can now add.
  template <typename Add>
  void Complete(int32_t r, const Add& add) {
    complete_[static_cast<size_t>(r)].store(1);
    // The adding thread checks for completed rivers once more after it stops adding,
    // so a river completed meanwhile is never left behind.
    while (!adding_.exchange(true)) {
      while (next_ < rivers_ && complete_[static_cast<size_t>(next_)].load()) add(next_++);
      const int32_t next = next_;
      adding_.store(false);
      if (next == rivers_ || !complete_[static_cast<size_t>(next)].load()) return;
    }
  }

 private:
  std::unique_ptr<std::atomic<uint8_t>[]> complete_;
  const int32_t rivers_;
  std::atomic<bool> adding_{false};
  int32_t next_ = 0;  // the next river to add; used by the adding thread only
};

// One river-street node under the turn card with the reaches into it over the turn's
// hand list, and where its values over the turn's hand list are added up.
struct RiverCardJob {
  GameNode* node = nullptr;
  const FloatBuffer* reach = nullptr;      // the opponent's
  const FloatBuffer* own_reach = nullptr;  // the traverser's; null or of count 0 when the pass has none
  float* values = nullptr;                 // += each river card's values, expanded over its copies
  float* best_values = nullptr;            // the same for best-response passes
};

// Traverses every river card of every job as one task on the re-solve team
// (RunOnResolveTeam) and adds each job's values in river order (AddExpanded). Coded
// river storages are opened (with `sums` as RiverStoragesOpen takes it) one job's node
// at a time, as the one-thread loops open them; other trees run all jobs in one region.
void TraverseRiverCardsOnResolveTeam(GameTree& tree, int32_t turn, const std::vector<RiverCardJob>& jobs,
                                     bool sums);

}  // namespace skarvel::engine
