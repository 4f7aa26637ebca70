// Shared helpers of the board-table tests: table set-up, settings that restore
// themselves, and ranges.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "cards/card_mask.h"
#include "cards/combos.h"
#include "cards/deck_distribution.h"
#include "cards/hand_eval.h"
#include "cards/hand_settings.h"

namespace skarvel::cards::testing {

// Builds the combination and evaluator tables once.
class BoardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitComboTables();
    ASSERT_TRUE(InitEvalTables());
  }
};

// Puts the low card, hole-card rule and deck distribution back when it goes.
class SettingsGuard {
 public:
  SettingsGuard()
      : low_(low_rank.load()), rule_(must_use_hole_cards.load()), deck_(deck_distribution),
        deck_set_(deck_distribution_set), canonical_(canonical_deck_weights) {}
  ~SettingsGuard() {
    SetLowRank(low_);
    SetMustUseHoleCards(rule_);
    deck_distribution = deck_;
    deck_distribution_set = deck_set_;
    canonical_deck_weights = canonical_;
  }
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

 private:
  int low_, rule_;
  DeckWeights deck_;
  bool deck_set_;
  DeckWeights canonical_;
};

inline int Card(const char* text) { return std::countr_zero(ParseCards(text)); }

inline std::vector<double> UniformRange(double weight = 1.0) { return std::vector<double>(kComboCount, weight); }

inline void SetWeight(std::vector<double>& range, const char* two_cards, double weight) {
  range[ComboIndexOf(ParseCards(two_cards))] = weight;
}

}  // namespace skarvel::cards::testing
