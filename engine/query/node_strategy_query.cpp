/*
 * Answers how often each hand takes one action at a decision node. After the checks the request
 * goes one of two ways: to the worker that owns the node's subgame, whose printed row is parsed
 * straight into the output, or to this process's storages, where a forgotten subgame is re-solved
 * first and the hand-list strategy is then expanded to combinations. The function that talks to
 * the workers is installed from outside and kept in an atomic pointer.
 */
#include "engine/query/node_strategy_query.h"

#include <atomic>
#include <cstdlib>
#include <optional>
#include <vector>

#include "engine/distributed/remote_subgames.h"
#include "engine/distributed/spot_digest.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/forgotten_streets.h"
#include "engine/node_board.h"
#include "engine/solver_pass.h"
#include "engine/traverse/combo_results.h"

namespace skarvel::engine {

namespace {

// The action's strategy over the node's hand list, read from this process's
// storages (the caller holds solver_mutex; on the river the turn card's mutex too).
QueryStatus ReadActionStrategy(GameTree& tree, GameNode& node, int32_t action, const cards::BoardIndices& board,
                               eval::FloatBuffer& out) {
  if (node.regret_storage == nullptr) return QueryStatus::kNoStorage;
  eval::ActionBuffers strategy(node.ActionCount());
  {
    // Opened without write-back, since the strategy is only read.
    NodeSubtreeScope open(tree, node, board.turn, false);
    // With average mode 1 and an averaging delay of 10, iteration 12 still reads the current
    // strategy and iteration 13 is the first to read the average (13 > 10 + 2).
    QueryStrategy(tree, node, board.turn, board.river, QueryAveragingBegun(tree, 2), strategy);
    open.Close();
  }
  out = std::move(strategy[action]);
  return QueryStatus::kOk;
}

// Null until a front end installs a function; asking a worker before that throws.
constinit std::atomic<WorkerStrategyRequest> installed_request{nullptr};

// The worker's row: 1326 numbers separated by blanks, as it printed them.
void AskWorker(int32_t worker, int32_t node, int32_t action, int32_t turn_card, int32_t river_card, double* out) {
  if (!TreeMatchesWorkerIdentity()) throw RemoteSolveError(std::string(kStaleMasterTreeText));
  // Loaded once, so the pointer tested for null is the one called even if another is installed
  // meanwhile.
  const WorkerStrategyRequest request = installed_request.load();
  if (request == nullptr) throw RemoteSolveError("no connection to the workers");
  // With this process's digest: a worker that holds another spot refuses.
  const std::string reply = request(worker, "get_worker_strategy " + std::to_string(node) + " " +
                                                std::to_string(action) + " " + std::to_string(turn_card) + " " +
                                                std::to_string(river_card) + " " + CurrentSpotDigest().Text());
  const std::string failed = "worker " + std::to_string(worker) + " gave no strategy";
  std::vector<double> values;
  const char* text = reply.c_str();
  for (;;) {
    while (*text == ' ') ++text;
    if (*text == '\0' || *text == '\n') break;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Fails on text that is no number, and on a 1327th value before it is stored.
    if (end == text || values.size() == cards::kComboCount) throw RemoteSolveError(failed);
    values.push_back(value);
    // Whatever strtod leaves of a token is skipped up to the next blank, so each token yields one
    // value.
    text = end;
    while (*text != '\0' && *text != ' ' && *text != '\n') ++text;
  }
  if (values.size() != cards::kComboCount) throw RemoteSolveError(failed);
  // Copied only once the whole row has parsed, so a bad reply leaves out untouched.
  std::copy(values.begin(), values.end(), out);
}

}  // namespace

void SetWorkerStrategyRequest(WorkerStrategyRequest request) { installed_request.store(request); }

QueryStatus GetNodeStrategy(int32_t node, int32_t action, int32_t turn_card, int32_t river_card, double* out) {
  GameTree* tree = game_tree;
  if (tree == nullptr) return QueryStatus::kNoTree;
  const QuerySnapshot snapshot;  // the tree's flags too are the solver's to write
  if (node < 0 || node >= static_cast<int32_t>(tree->nodes.size())) return QueryStatus::kBadNode;
  GameNode& record = tree->nodes[node];
  if (!record.IsDecision() || action < 0 || action >= record.ActionCount()) return QueryStatus::kBadNode;
  if (!AllocateStorageLocked(*tree)) return QueryStatus::kOutOfMemory;
  const std::optional<cards::BoardIndices> board = MapNodeBoard(*tree, node, turn_card, river_card);
  if (!board) return QueryStatus::kBadBoard;

  const int32_t worker = FindSubgameWorker(*tree, node, turn_card, river_card);
  if (worker >= 0) {
    AskWorker(worker, node, action, turn_card, river_card, out);
    return QueryStatus::kOk;
  }
  // Has to precede the read: a node on a forgotten street may have no storage until its subgame is
  // solved again.
  ResolveForgottenAncestor(*tree, node, board->turn, board->river, false);
  eval::FloatBuffer strategy;
  const QueryStatus status = ReadActionStrategy(*tree, record, action, *board, strategy);
  if (status != QueryStatus::kOk) return status;

  const std::vector<float> floats =
      NodeComboArrays(*tree->board_tables, strategy, board->turn, board->river, eval::kNaNOutsideHandList);
  ExpandIsomorphicValues(*tree, out, floats.data(), turn_card, river_card);
  const std::vector<double>& range = tree->input_ranges[record.player];
  // Comes last and so wins over NaN: a combination with input range 0 reads 0 even where the board
  // rules it out. The worker branch returns before this step.
  for (int c = 0; c < cards::kComboCount; ++c)
    if (range[c] == 0) out[c] = 0;
  return QueryStatus::kOk;
}

}  // namespace skarvel::engine
