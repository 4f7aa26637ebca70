/*
 * Converts hand values between the compact order of a board's hand list and the full array of all
 * combos. NodeComboArrays and WidenComboValues expand, NodeRangeVector compacts, and they share
 * HandIndex to pick the position table for the dealt cards. ExpandIsomorphicValues works on full
 * arrays alone, giving each combo the value of its suit-renamed twin. SetStrategyValues writes one
 * action's values into a node's storages.
 */
#include "engine/traverse/combo_results.h"

#include <algorithm>

#include "cards/card_mask.h"
#include "cards/combos.h"
#include "eval/vector_utils.h"
#include "storage/storage_interface.h"

namespace skarvel::engine {

namespace {

const cards::ComboPositions& HandIndex(const cards::BoardTables& tables, int32_t turn, int32_t river) {
  // A river index is looked up under its turn, so `turn` must be valid whenever `river` is.
  if (river >= 0) return tables.turns[turn].rivers[river].hand_index;
  if (turn < 0) return tables.hand_index;
  return tables.turns[turn].hand_index;
}

}  // namespace

std::vector<float> NodeComboArrays(const cards::BoardTables& tables, const FloatBuffer& values, int32_t turn,
                                   int32_t river, int flags) {
  std::vector<float> out(cards::kComboCount, 0.0f);
  eval::ExpandToAllCombos(out.data(), &values, HandIndex(tables, turn, river).data(), flags);
  return out;
}

std::vector<double> WidenComboValues(const cards::BoardTables& tables, const FloatBuffer& values, int32_t turn,
                                     int32_t river, int flags) {
  const std::vector<float> floats = NodeComboArrays(tables, values, turn, river, flags);
  return std::vector<double>(floats.begin(), floats.end());
}

// Maps each suit to its canonical number. For a flop with one card of suit 1 and two of suit 3,
// suit 3 becomes 0 and suit 1 becomes 1; a turn card of suit 0 then makes that suit 2, and suit 2
// is left with 3.
std::array<int, 4> CanonicalSuitMap(cards::CardMask flop, int32_t turn_card, int32_t river_card) {
  std::array<int, 4> map = {-1, -1, -1, -1};
  int next = 0;
  auto assign = [&](int suit) {
    // A suit keeps its first number, so repeated calls are harmless and the result is a
    // permutation.
    if (map[suit] < 0) map[suit] = next++;
  };
  int counts[4] = {0, 0, 0, 0};
  for (int s = 0; s < cards::kSuitCount; ++s)
    counts[s] = cards::CardCount(flop & (cards::CardMask{0x1fff} << (cards::kRankCount * s)));
  const int suits = static_cast<int>(std::count_if(counts, counts + 4, [](int c) { return c > 0; }));
  if (suits == 2) {
    // The suit with more flop cards first.
    int first = -1, second = -1;
    for (int s = 0; s < cards::kSuitCount; ++s) {
      if (counts[s] == 0) continue;
      // The earlier leader moves to second place when a suit with more cards turns up.
      if (first < 0 || counts[s] > counts[first]) {
        second = first;
        first = s;
      } else {
        second = s;
      }
    }
    assign(first);
    assign(second);
  } else {
    for (int s = 0; s < cards::kSuitCount; ++s)
      if (counts[s] > 0) assign(s);
  }
  if (turn_card >= 0) assign(cards::CardSuit(turn_card));
  if (river_card >= 0) assign(cards::CardSuit(river_card));
  // Numbers the suits not on the board, so no -1 is left for the card renaming to use.
  for (int s = 0; s < cards::kSuitCount; ++s) assign(s);
  return map;
}

void ExpandIsomorphicValues(const GameTree& tree, double* out, const float* in, int32_t turn_card,
                            int32_t river_card) {
  if (!(tree.flags & kIsomorphismOn)) {
    std::copy(in, in + cards::kComboCount, out);
    return;
  }
  const std::array<int, 4> map = CanonicalSuitMap(tree.flop_mask, turn_card, river_card);
  auto canonical = [&](int card) { return cards::CardNumber(cards::CardRank(card), map[cards::CardSuit(card)]); };
  // Keeping lo below hi visits each unordered pair once.
  for (int hi = 1; hi < cards::kCardCount; ++hi)
    for (int lo = 0; lo < hi; ++lo) {
      const int a = canonical(hi), b = canonical(lo);
      // Renaming can reverse the order of the two cards; going through a card mask makes that
      // irrelevant.
      const int twin = cards::ComboIndexOf(cards::CardBit(a) | cards::CardBit(b));
      out[cards::ComboIndexOf(cards::CardBit(hi) | cards::CardBit(lo))] = in[twin];
    }
}

void NodeRangeVector(FloatBuffer& out, const cards::BoardTables& tables, const double* values, int32_t turn,
                     int32_t river) {
  const cards::ComboPositions& index = HandIndex(tables, turn, river);
  // Must follow the same choice of street as HandIndex, so that the size fits the index table.
  const int32_t count = river >= 0   ? static_cast<int32_t>(tables.turns[turn].rivers[river].hands.size())
                        : turn >= 0 ? static_cast<int32_t>(tables.turns[turn].hands.size())
                                    : static_cast<int32_t>(tables.hands.size());
  out.Resize(count, false);
  eval::CompactFromAllCombos(&out, values, index.data());
}

void SetStrategyValues(GameNode& node, int32_t turn, int32_t river, int32_t action, const FloatBuffer& values,
                       bool clear_average) {
  node.regret_storage->SetActionValues(turn, river, action, values);
  // Only this action's sums are replaced; setting a whole strategy takes one call per action.
  if (clear_average && node.average_storage) {
    const FloatBuffer zeros(values.count);
    node.average_storage->SetActionValues(turn, river, action, zeros);
  }
}

}  // namespace skarvel::engine
