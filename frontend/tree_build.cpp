#include "frontend/tree_build.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cards/board_setup_error.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/flat_node.h"
#include "engine/rake.h"
#include "engine/settings.h"
#include "engine/storage_alloc.h"
#include "engine/tree_build.h"
#include "engine/tree_build_error.h"
#include "engine/tree_compression.h"
#include "frontend/accuracy.h"
#include "frontend/compression.h"
#include "frontend/line_tree.h"
#include "frontend/output.h"
#include "frontend/settings.h"
#include "frontend/situation.h"
#include "frontend/tree_info.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {

namespace {

int StartStreetOf(const cards::BoardCards& board) {
  int street = board.turn != 0 ? 2 : 1;
  if (board.river != 0) ++street;
  return street;
}

int CardOf(cards::CardMask mask) { return mask != 0 ? std::countr_zero(mask) : -1; }

int32_t TruncatedStack(double amount) {
  if (!(amount > INT32_MIN)) return amount < 0 ? INT32_MIN : 0;
  if (amount >= INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(amount);
}

engine::CompressionPair EnginePair(int level) {
  const CompressionPair pair = CompressionPairOf(level);
  return {pair.storage_level, pair.river_mode};
}

// The tree a compression level goes to: the prepared tree of a build, or the
// current tree.
class CompressionTarget {
 public:
  // The target's flop: that of the build's spot, or of the built tree's.
  CompressionTarget(engine::PreparedTree* prepared, cards::CardMask flop) : prepared_(prepared), flop_(flop) {}

  void Apply(int level) {
    const engine::CompressionPair pair = EnginePair(level);
    const bool applied = prepared_ ? engine::ApplyCompressionTo(*prepared_, pair) : engine::ApplyCompression(pair);
    if (!applied)
      ThrowCommandError(std::string("storage for compression level ") + CompressionName(level) + " not available");
  }

  // Memory the automatic choice may plan with. A build's tree replaces the current
  // one, whose storage is then freed: count it as available.
  uint64_t AvailableBytes() const {
    uint64_t available = AvailableMemoryBytes();
    if (prepared_ && engine::game_tree && engine::game_tree->storage_allocated) {
      const engine::MemoryCounters current = engine::TreeMemoryCounters(*engine::game_tree);
      available += current.bytes[1] + current.bytes[2] + current.bytes[3];
    }
    return available;
  }

  // The storage bytes of flop, turn and river without compression, counted apart:
  // the target keeps its storages (and a built tree its solve) until a level is applied.
  uint64_t UncompressedBytes() {
    engine::GameTree* tree = prepared_ ? prepared_->tree.get() : engine::game_tree;
    if (tree == nullptr) return 0;
    const std::optional<engine::MemoryCounters> counters = engine::UncompressedMemoryCounters(*tree);
    if (!counters)
      ThrowCommandError(std::string("storage for compression level ") + CompressionName(kCompressionNone) +
                        " not available");
    return counters->bytes[1] + counters->bytes[2] + counters->bytes[3];
  }

 cards::CardMask Flop() const { return flop_; }

 private:
  engine::PreparedTree* prepared_;
  cards::CardMask flop_;
};

// Applies compression_setting to the target and returns the level applied.
int ApplySettingTo(CompressionTarget& target) {
  if (compression_setting >= 0) {
    target.Apply(compression_setting);
    return compression_setting;
  }
  const uint64_t uncompressed = target.UncompressedBytes();
  if (verbosity_level >= 1) PrintOut("[uncompressed storage %lld MB]\n", static_cast<long long>(uncompressed / 1048576));
  // With workers every process would judge by its own memory (a worker holds a share
  // of the subgames, a master none), yet all must store alike: they choose as if
  // memory were no limit.
  const bool distributed = HasWorkers() || engine::IsWorker();
  const uint64_t available = distributed ? UINT64_MAX : target.AvailableBytes();
  const int level = ChooseAutoCompression(uncompressed, available, FlopSuitCount(target.Flop()));
  target.Apply(level);
  return level;
}

}  // namespace

namespace {

bool RangesWithinUnit() {
  for (int p = 0; p < 2; ++p)
    for (double weight : *player_ranges[p])
      if (!(weight >= 0.0 && weight <= 1.0)) return false;
  return true;
}

// Reaches travel to the workers as 16-bit fractions of 1: a range whose weights are
// all small would reach them as a handful of steps.
constexpr double kLeastLargestWeightWithWorkers = 0.01;

bool RangesLargeEnough() {
  for (int p = 0; p < 2; ++p) {
    const cards::PlayerRange& range = *player_ranges[p];
    if (*std::max_element(range.begin(), range.end()) < kLeastLargestWeightWithWorkers) return false;
  }
  return true;
}

engine::PreparedTree PrepareTree(const engine::TreeBuildInput& input) {
  try {
    return engine::PrepareGameTree(input);
  } catch (const engine::TreeBuildError& error) {
    ThrowCommandError(error.what());
  } catch (const cards::BoardSetupError& error) {
    ThrowCommandError(error.what());
  }
}

}  // namespace

PendingBuild::PendingBuild(std::optional<bool> isomorphism) {
  RefuseWhileSolving();
  RequireRanges();
  RequireBoard();
  CheckBoardLowCard();
  LineNode& root = SchematicTree();
  if (root.children.empty()) ThrowCommandError("lines not set");
  const int street = StartStreetOf(input_board);
  const bool distributed = HasWorkers() || engine::IsWorker();
  if (distributed && street != 1) ThrowCommandError("only flop trees supported");
  // Reaches travel to the workers as fractions of 1.
  if (distributed && !RangesWithinUnit()) ThrowCommandError("weights outside [0, 1] can't be solved with workers");
  if (distributed && !RangesLargeEnough())
    ThrowCommandError("a range whose weights are all below 0.01 can't be solved with workers");

  spot_.board = input_board;
  for (int p = 0; p < 2; ++p) spot_.ranges[p] = *player_ranges[p];
  for (int k = 0; k < 3; ++k) spot_.pot_values[k] = pot_values[k];
  spot_.start_street = street;
  spot_.effective_stack = TruncatedStack(MaxLineAmount(root, 0));
  const bool isomorphic = isomorphism.value_or(isomorphism_flags[street] != 0);
  CheckRangeIsomorphismFor(spot_, isomorphic);

  // The lines the tree is built from, which the line tree's later edits leave as they
  // are; flattened here, their game-node indices go to the line tree at the install.
  lines_ = CopyLineTree(root);
  std::vector<engine::FlatNode> records;
  FlattenLineTree(records, *lines_, -1, 0, street, spot_.pot_values[2]);
  for (const engine::FlatNode& record : records)
    if (record.kind == engine::kDecisionNode && record.street >= 4) ThrowCommandError("invalid line");

  engine::TreeBuildInput input;
  input.average_mode = 1;
  input.records = records;
  cards::CardMask flop = spot_.board.flop;
  for (int32_t& card : input.flop_cards) {
    card = CardOf(flop);
    if (card >= 0) flop &= flop - 1;
    else card = 0;
  }
  input.turn_card = street >= 2 ? CardOf(spot_.board.turn) : -1;
  input.river_card = street >= 3 ? CardOf(spot_.board.river) : -1;
  input.ranges[0] = spot_.ranges[0].data();
  input.ranges[1] = spot_.ranges[1].data();
  input.isomorphism = isomorphic;

  prepared_ = PrepareTree(input);
  if (verbosity_level >= 1) {
    const int32_t* counts = prepared_.tree->node_counts;
    PrintOut("[nodes decision %d showdown %d wwosd %d]\n", counts[0], counts[1], counts[2]);
  }
}

PendingBuild::~PendingBuild() = default;

engine::GameTree& PendingBuild::Tree() { return *prepared_.tree; }

int PendingBuild::ApplyCompressionSetting() {
  CompressionTarget target(&prepared_, spot_.board.flop);
  return ApplySettingTo(target);
}

void PendingBuild::ApplyCompressionLevel(int level) {
  CompressionTarget target(&prepared_, spot_.board.flop);
  target.Apply(level);
}

void PendingBuild::Install(int level, TreeFileMarks marks) {
  TreeRecord record;
  record.spot = spot_;
  record.file_flag = marks.tree_flag;
  record.compression = level;
  record.rake_rate = marks.rake_rate;
  record.rake_cap = marks.rake_cap;
  const LineNode& lines = *lines_;
  record.lines = std::move(lines_);
  try {
    InstallTree(std::move(prepared_), std::move(record));
  } catch (...) {
    lines_ = std::move(record.lines);  // a refused install takes nothing
    throw;
  }
  // The line tree is the one the build copied: nothing edits it while a build runs.
  CopyNodeIndices(lines, SchematicTree());
  tree_info_lines = std::move(marks.info_lines);
}

void BuildTreeImpl(bool choose_compression) {
  PendingBuild build;
  const int level = choose_compression ? build.ApplyCompressionSetting() : tree_record.compression;
  build.Install(level);
}

bool HasWorkers() { return engine::HasWorkers(); }

void ApplyTreeCompression(int level) {
  RefuseWhileSolving();
  RefuseWhileForgotten();
  CompressionTarget target(nullptr, tree_record.spot.board.flop);
  target.Apply(level);
  tree_record.compression = level;
}

void ChooseCompression() {
  if (compression_setting >= 0) {
    ApplyTreeCompression(compression_setting);
    return;
  }
  RefuseWhileSolving();
  RefuseWhileForgotten();
  CompressionTarget target(nullptr, tree_record.spot.board.flop);
  tree_record.compression = ApplySettingTo(target);
}

}  // namespace skarvel::frontend
