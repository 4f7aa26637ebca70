// What a worker must hold alike with its master for its values and strategies to
// count: a digest of everything its passes and queries read besides the request
// itself. The master sends its own digest with every request; a worker whose digest
// differs refuses the request and is dropped, whatever path put it out of step.
//
// The digest comes in parts, so that a refusal can say what differs:
//   tree      the tree as built or loaded: nodes, board, ranges, hand ranking (taken
//             at its install) and, for a loaded tree, the file's content;
//   deal      the deal of its subgames among the workers: every worker's list;
//   storage   how its storages keep values: compression level, river mode, data
//             version, 16-bit scale, averaging schedule, river strategy sums (as
//             the storages were made, whatever is set since);
//   edits     the strategies, locks and ev boosts set on the tree since;
//   settings  what passes read live: rake, precision, river strategy, card settings,
//             deck weights, evaluation method, re-solve targets, the workers' weights;
//   solve     what the solve moves on: the iteration count, the averaging delay (once
//             an iteration has run), the tree's flags and forgotten streets, and the
//             update passes and re-solves it has taken (a pass that failed on the
//             master after its workers ran it leaves them one update ahead).
// Left out: what each process may choose for itself without changing a number
// (threads, NUMA, prefetching, the instruction set; of the batch width only whether
// it is one, which changes the order of sums).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cards/deck_distribution.h"
#include "engine/game_tree.h"

namespace skarvel::engine {

struct SpotDigest {
  uint64_t tree = 0;
  uint64_t deal = 0;
  uint64_t storage = 0;
  uint64_t edits = 0;
  uint64_t settings = 0;
  uint64_t solve = 0;

  // The parts as 16 hexadecimal digits each, joined by '.'.
  std::string Text() const;
  // The digest of Text(); nullopt for any other text.
  static std::optional<SpotDigest> Parse(std::string_view text);
  // The name of the first part in which other differs ("tree", ...); null when none does.
  const char* FirstDifference(const SpotDigest& other) const;
};

// The digest of this process's tree and settings; all zero without a tree.
SpotDigest CurrentSpotDigest();

// The tree part of a built tree, taken once as it is installed: its nodes, board,
// ranges, and its card tables' deck weights and hand ranking.
uint64_t TreeShapeDigest(const GameTree& tree);

// Folds one edit of the tree (a strategy, a lock, an ev boost) into its edits part:
// what kind of edit, the numbers that name its node and board, and its values.
void NoteTreeEdit(GameTree& tree, std::string_view kind, std::span<const int32_t> keys,
                  std::span<const double> values);

// The refusal of a worker that holds another spot than its master, and of one that
// has no tree at all for it: a worker that answers either is out of step.
inline constexpr std::string_view kOutOfStepText = "holds another spot than its master";
inline constexpr std::string_view kNoWorkerTreeText = "no tree built since init_worker";
// A request of the master without its digest: a worker cannot tell it holds the spot.
inline constexpr std::string_view kNoDigestText = "the request carries no readable spot digest";
inline bool IsOutOfStepError(std::string_view error) {
  return error.find(kOutOfStepText) != std::string_view::npos ||
         error.find(kNoWorkerTreeText) != std::string_view::npos || error.find(kNoDigestText) != std::string_view::npos;
}

// Throws RemoteSolveError unless the master's digest text matches this process's:
// "holds another spot than its master (<part> differs)", or kNoDigestText for an
// empty or unreadable text.
void CheckMasterDigest(std::string_view master_text);

}  // namespace skarvel::engine
