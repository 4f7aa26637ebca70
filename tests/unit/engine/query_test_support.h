// Oracles of the node-query tests, computed without the engine: showdown results
// by enumerating every runout with the hand evaluator, and ranges by hand class.
#pragma once

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "cards/card_mask.h"
#include "cards/combos.h"
#include "cards/deck_distribution.h"
#include "cards/hand_eval.h"

namespace skarvel::engine::testing {

inline cards::CardMask ComboMask(int combo) { return cards::combo_masks[cards::combo_to_hand_order[combo]]; }

// Every combination of the named classes ("AA", "AKs", "AKo") at the weight.
inline std::vector<double> ClassRange(std::initializer_list<const char*> classes, double weight = 1.0) {
  static const std::string kRanks = "23456789TJQKA";
  std::vector<double> range(cards::kComboCount, 0.0);
  for (const char* name : classes) {
    const std::string text(name);
    const int a = static_cast<int>(kRanks.find(text[0])), b = static_cast<int>(kRanks.find(text[1]));
    for (int c = 0; c < cards::kComboCount; ++c) {
      const cards::CardMask mask = ComboMask(c);
      const int hi = 63 - std::countl_zero(mask), lo = std::countr_zero(mask);
      const bool suited = cards::CardSuit(hi) == cards::CardSuit(lo);
      const int rh = cards::CardRank(hi), rl = cards::CardRank(lo);
      const bool ranks = (rh == a && rl == b) || (rh == b && rl == a);
      if (!ranks) continue;
      if (a != b && (text.size() < 3 || (text[2] == 's') != suited)) continue;
      range[c] = weight;
    }
  }
  return range;
}

// Per hero combination the mean showdown result (+1 win, 0 tie, -1 loss) against
// the villain's weighted combinations over every runout of the board to five
// cards, with card removal; a dealt card counts with deck[card] x (cards that can
// fall / their total weight) when a deck distribution is given. NaN where the hero
// weight is 0, the combination touches the board or meets no villain weight.
inline std::vector<double> EnumeratedShowdown(cards::CardMask board, const std::vector<double>& hero,
                                              const std::vector<double>& villain,
                                              const cards::DeckWeights* deck = nullptr) {
  auto value = [](cards::CardMask cards) { return cards::Eval7Cards(cards::ToSuitWordMask(cards)); };
  const int missing = 5 - cards::CardCount(board);
  // The deal factor of each card that can fall: 1, or its deck weight normalised
  // over the cards that can fall on this board.
  double factor[cards::kCardCount];
  double listed = 0, total = 0;
  for (int card = 0; card < cards::kCardCount; ++card) {
    if (board & cards::CardBit(card)) continue;
    listed += 1;
    total += deck ? (*deck)[card] : 1.0;
  }
  for (int card = 0; card < cards::kCardCount; ++card) factor[card] = deck ? (*deck)[card] * listed / total : 1.0;

  std::vector<double> out(cards::kComboCount, std::numeric_limits<double>::quiet_NaN());
  for (int a = 0; a < cards::kComboCount; ++a) {
    const cards::CardMask ha = ComboMask(a);
    if (hero[a] == 0 || (ha & board)) continue;
    double sum = 0, weight = 0;
    for (int b = 0; b < cards::kComboCount; ++b) {
      const cards::CardMask hb = ComboMask(b);
      if (villain[b] == 0 || (hb & (ha | board))) continue;
      const cards::CardMask dead = board | ha | hb;
      double result = 0;
      int runouts = 0;
      auto showdown = [&](cards::CardMask full, double f) {
        const auto va = value(full | ha), vb = value(full | hb);
        result += f * (va > vb ? 1.0 : va < vb ? -1.0 : 0.0);
      };
      if (missing == 0) {
        showdown(board, 1.0);
        runouts = 1;
      } else {
        for (int t = 0; t < cards::kCardCount; ++t) {
          if (dead & cards::CardBit(t)) continue;
          if (missing == 1) {
            showdown(board | cards::CardBit(t), factor[t]);
            ++runouts;
            continue;
          }
          for (int r = 0; r < cards::kCardCount; ++r) {
            if (r == t || (dead & cards::CardBit(r))) continue;
            showdown(board | cards::CardBit(t) | cards::CardBit(r), factor[t] * factor[r]);
            ++runouts;
          }
        }
      }
      sum += villain[b] * result / runouts;
      weight += villain[b];
    }
    if (weight > 0) out[a] = sum / weight;
  }
  return out;
}

}  // namespace skarvel::engine::testing
