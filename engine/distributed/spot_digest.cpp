/*
 * Condenses what a process holds into six 64-bit parts, so that a worker can tell whether it
 * stands where its master does. CurrentSpotDigest gathers the parts from the current tree and the
 * settings, and Text writes them into a command. On the other side CheckMasterDigest parses that
 * text, compares it with its own digest and throws with the name of the first part that differs.
 * Both processes must hash the same fields in the same order, or equal spots would look different.
 */
#include "engine/distributed/spot_digest.h"

#include <xxhash.h>

#include <charconv>
#include <iterator>
#include <cstdio>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "cards/hand_settings.h"
#include "engine/compression_pair.h"
#include "engine/distributed/subgame_payloads.h"
#include "engine/distributed/subgame_registry.h"
#include "engine/rake.h"
#include "engine/settings.h"
#include "eval/perf_counters.h"

namespace skarvel::engine {

namespace {

// One part's running digest.
class PartHasher {
 public:
  // A fresh XXH3 state has to be reset before its first update. A null state means that its
  // allocation failed.
  PartHasher() : state_(XXH3_createState()) {
    if (state_ == nullptr) throw std::bad_alloc();
    XXH3_64bits_reset(state_.get());
  }

  // Hashes the bytes of the object itself, so values should have no padding. The assertion keeps
  // out types such as std::vector, whose own bytes hold pointers and not the elements.
  template <class T>
  PartHasher& Add(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    XXH3_64bits_update(state_.get(), &value, sizeof value);
    return *this;
  }
  // The count goes in first, so that neighbouring lists cannot run together: {1, 2}, {3} and {1},
  // {2, 3} hash differently.
  template <class T>
  PartHasher& AddAll(std::span<const T> values) {
    Add(values.size());
    XXH3_64bits_update(state_.get(), values.data(), values.size_bytes());
    return *this;
  }
  uint64_t Digest() const { return XXH3_64bits_digest(state_.get()); }

 private:
  // The state comes from XXH3_createState, so it must go back through XXH3_freeState and not
  // through delete.
  struct Free {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
  };
  std::unique_ptr<XXH3_state_t, Free> state_;
};

// Covers the lists of all workers, not just this process's own, and the order of workers and
// entries counts.
uint64_t DealDigest(const GameTree& tree) {
  PartHasher part;
  const std::vector<std::vector<SubgameEntry>>& lists = tree.registry.worker_subgame_lists;
  part.Add(lists.size());
  for (const std::vector<SubgameEntry>& list : lists) {
    part.Add(list.size());
    for (const SubgameEntry& entry : list) part.Add(entry.ordinal).Add(entry.turn_index);
  }
  return part.Digest();
}

// The schedule's iteration_cap is not hashed, so a difference in that field alone does not show
// here.
uint64_t StorageDigest(const GameTree& tree) {
  PartHasher part;
  part.Add(tree.compression_level).Add(tree.river_mode).Add(tree.data_version).Add(tree.u16_scale);
  part.Add(tree.sixteen_bit_precision.adaptive).Add(tree.sixteen_bit_precision.exponent);
  part.Add(tree.average_mode).Add(tree.river_strategy);
  part.Add(tree.schedule.average_alpha).Add(tree.schedule.average_weight_cap).Add(tree.schedule.river_threshold);
  return part.Digest();
}

// Reads the settings as they are at the call, not as they were when the tree was built, so a
// change made on one side alone shows at the next comparison.
uint64_t SettingsDigest() {
  PartHasher part;
  part.Add(RakeRate()).Add(RakeCap());
  part.Add(precision_setting.load()).Add(adaptive_precision.load()).Add(river_strategy_enabled.load());
  part.Add(cards::low_rank.load()).Add(cards::must_use_hole_cards.load()).Add(cards::hand_type_order);
  part.Add(cards::deck_distribution_set).Add(cards::deck_distribution);
  // The batch width changes the order of the sums only between one and more.
  part.Add(eval_mode.load()).Add(EffectiveSimdLevel() >= 2).Add(eval::EvalFlagSet(eval::kEvalFlagAlt1));
  for (int street = 1; street <= 3; ++street) part.Add(RecalcTarget(street));
  const std::vector<double> weights = AssignmentWeights();
  part.AddAll(std::span<const double>(weights));
  return part.Digest();
}

uint64_t SolveDigest(const GameTree& tree) {
  PartHasher part;
  // No pass reads the averaging delay before the first iteration, and a process
  // takes it as that iteration begins: each at its own moment.
  part.Add(tree.iterations).Add(tree.iterations > 0 ? tree.averaging_delay : 0);
  part.Add(tree.flags).Add(tree.forgotten_street).Add(tree.updates);
  return part.Digest();
}

// The order must match the arrays in Text and FirstDifference and the fields filled by Parse, or
// an error would name the wrong part.
constexpr const char* kPartNames[] = {"tree", "deal", "storage", "edits", "settings", "solve"};
constexpr size_t kParts = std::size(kPartNames);

}  // namespace

std::string SpotDigest::Text() const {
  const uint64_t parts[kParts] = {tree, deal, storage, edits, settings, solve};
  std::string result;
  for (uint64_t value : parts) {
    // Room for a dot, 16 hex digits and the terminator. The first part has no dot, so the whole
    // text is 6 * 17 - 1 = 101 characters.
    char text[18];
    std::snprintf(text, sizeof text, "%s%016llx", result.empty() ? "" : ".", static_cast<unsigned long long>(value));
    result += text;
  }
  return result;
}

std::optional<SpotDigest> SpotDigest::Parse(std::string_view text) {
  uint64_t parts[kParts] = {};
  if (text.size() != kParts * 17 - 1) return std::nullopt;
  for (size_t i = 0; i < kParts; ++i) {
    // Parts start 17 characters apart: part 1 starts at 17, with its dot at 16.
    const char* begin = text.data() + i * 17;
    if (i > 0 && begin[-1] != '.') return std::nullopt;
    const auto [end, error] = std::from_chars(begin, begin + 16, parts[i], 16);
    // from_chars stops without an error at the first character that is not a hex digit, so the end
    // is checked as well to insist on all 16.
    if (error != std::errc() || end != begin + 16) return std::nullopt;
  }
  return SpotDigest{parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]};
}

// Returns null when all parts agree. Only the first difference is named, so a differing tree hides
// any later ones.
const char* SpotDigest::FirstDifference(const SpotDigest& other) const {
  const uint64_t mine[] = {tree, deal, storage, edits, settings, solve};
  const uint64_t theirs[] = {other.tree, other.deal, other.storage, other.edits, other.settings, other.solve};
  static_assert(std::size(mine) == kParts);
  for (size_t i = 0; i < std::size(mine); ++i)
    if (mine[i] != theirs[i]) return kPartNames[i];
  return nullptr;
}

SpotDigest CurrentSpotDigest() {
  const GameTree* current = game_tree;
  // Without a tree the settings are not hashed either.
  if (current == nullptr) return {};
  const GameTree& tree = *current;
  SpotDigest digest;
  digest.tree = PartHasher().Add(tree.shape_digest).Add(tree.origin_digest).Digest();
  digest.deal = DealDigest(tree);
  digest.storage = StorageDigest(tree);
  digest.edits = tree.edits_digest;
  digest.settings = SettingsDigest();
  digest.solve = SolveDigest(tree);
  return digest;
}

// Nodes are hashed in index order, so the same tree with its nodes numbered differently gives
// another digest.
uint64_t TreeShapeDigest(const GameTree& tree) {
  PartHasher part;
  part.Add(tree.nodes.size());
  for (const GameNode& node : tree.nodes) {
    part.Add(node.kind).Add(node.parent).Add(node.player).Add(node.street).Add(node.amount);
    part.AddAll(std::span<const int32_t>(node.children));
  }
  part.Add(tree.flop_mask).Add(tree.board_mask).Add(tree.root_turn).Add(tree.root_river);
  // Only the isomorphism bit is taken from the flags here; the full flags belong to the solve
  // part.
  part.Add(tree.flags & kIsomorphismOn).Add(tree.max_weight);
  for (const std::vector<double>& range : tree.input_ranges) part.AddAll(std::span<const double>(range));
  if (tree.board_tables) {
    const cards::BoardTables& tables = *tree.board_tables;
    part.Add(tables.hands.size()).Add(tables.turns.size());
    for (const std::vector<int32_t>& counts : tables.river_hand_counts) part.AddAll(std::span<const int32_t>(counts));
    // The hand ranking the card tables were built with, which they keep whatever is
    // set later.
    part.Add(tables.rules.low_rank).Add(tables.rules.must_use_hole_cards).Add(tables.rules.hand_type_order);
  }
  part.Add(tree.deck_weights);
  return part.Digest();
}

// The old digest is hashed in with each edit, which makes a chain: edits A then B give another
// value than B then A, and a later edit that restores the old values does not restore the old
// digest.
void NoteTreeEdit(GameTree& tree, std::string_view kind, std::span<const int32_t> keys,
                  std::span<const double> values) {
  PartHasher part;
  part.Add(tree.edits_digest);
  part.AddAll(std::span<const char>(kind.data(), kind.size()));
  part.AddAll(keys);
  part.AddAll(values);
  tree.edits_digest = part.Digest();
}

// Text that does not parse gets its own error, apart from the one for a spot that differs.
void CheckMasterDigest(std::string_view master_text) {
  const std::optional<SpotDigest> master = SpotDigest::Parse(master_text);
  if (!master) throw RemoteSolveError(std::string(kNoDigestText));
  if (const char* part = CurrentSpotDigest().FirstDifference(*master))
    throw RemoteSolveError(std::string(kOutOfStepText) + " (" + part + " differs)");
}

}  // namespace skarvel::engine
