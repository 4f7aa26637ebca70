// The small worked cases of the payoff routines, in one table: each row evaluates a
// hand list of a few named hands and compares every payoff.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wpsabi"

#include <functional>
#include <string>
#include <vector>

#include "cards/card_mask.h"
#include "eval/batch_eval.h"
#include "eval/run_masks.h"
#include "eval/single_node_eval.h"

namespace skarvel::eval {
namespace {

// Hands given as text ("AsKs"), in list order, in runs of the given lengths.
struct HandList {
  std::vector<std::uint8_t> cards;    // card numbers
  std::vector<std::uint8_t> offsets;  // 4 x card numbers
  // Run lengths from the weakest run to the strongest; hands in one run tie. They have to add up
  // to Count().
  std::vector<std::int16_t> runs;
  int Count() const { return int(cards.size() / 2); }
  const std::uint16_t* Pairs() const { return reinterpret_cast<const std::uint16_t*>(cards.data()); }
};

// Each text goes through a card mask, so the order of its two cards is lost and they come out by
// rising card number. The pair layout relies on each text naming two different cards.
HandList Hands(const std::vector<std::string>& hands, const std::vector<std::int16_t>& runs) {
  HandList list;
  for (const std::string& hand : hands) {
    const cards::CardMask mask = cards::ParseCards(hand);
    for (int c = 0; c < 52; ++c)
      if (mask & cards::CardBit(c)) {
        list.cards.push_back(std::uint8_t(c));
        list.offsets.push_back(std::uint8_t(4 * c));
      }
  }
  list.runs = runs;
  return list;
}

// Every mask bit set: every hand is taken.
void AllMasks() {
  // Fills the whole array of this thread, so no bits left by an earlier case can drop a hand.
  for (int r = 0; r < kHeaderRunMasks; ++r) ThreadRunMasks()[r] = 0xFFFF;
}

// The lane is evaluated in place: it goes in as reach and comes out as payoffs, so reach is taken
// by value and returned. With one lane, stake and rake each point to a single number; a null rake
// means no rake.
std::vector<float> Showdown(const HandList& list, std::vector<float> reach, float stake, const float* rake) {
  AllMasks();
  float* lane = reach.data();
  EvaluateShowdownBatch(1, &lane, list.Count(), list.runs.data(), list.offsets.data(), &stake, rake, ThreadRunMasks());
  return reach;
}

std::vector<float> Fold(const HandList& list, std::vector<float> reach, float stake, const float* rake) {
  float* lane = reach.data();
  EvaluateFoldBatch(1, &lane, list.Count(), list.offsets.data(), &stake, rake);
  return reach;
}

// The payoff of hand 0 (Ah Kh) against one opponent hand with reach 1, stake 10.
std::vector<float> AgainstOne(const std::string& opponent, bool stronger, bool tie, const float* rake) {
  // Later runs are stronger, so Ah Kh stands first when it ties or loses and second when it wins.
  // The reach and the returned entry follow the same position.
  const HandList list = tie ? Hands({"AhKh", opponent}, {2}) : stronger ? Hands({"AhKh", opponent}, {1, 1})
                                                                        : Hands({opponent, "AhKh"}, {1, 1});
  const std::vector<float> reach = tie || stronger ? std::vector<float>{0, 1} : std::vector<float>{1, 0};
  const std::vector<float> payoffs = Showdown(list, reach, 10.0f, rake);
  return {payoffs[tie || stronger ? 0 : 1]};
}

struct WorkedCase {
  std::string name;
  std::function<std::vector<float>()> evaluate;
  std::vector<float> want;
};

// Static storage lets the lambdas that capture nothing take its address and use it after Cases has
// returned.
const float kRake = 0.05f;

std::vector<WorkedCase> Cases() {
  const HandList three_runs = Hands({"2c3d", "4h5s", "6c7d"}, {1, 1, 1});
  // Despite the equal ranks, 2c3d and 2d3c have no card in common, so with reach 5 and stake 1 the
  // first hand loses to both others: -(5 + 5) = -10.
  const HandList shared = Hands({"2c3d", "4h5s", "2d3c"}, {1, 1, 1});
  const HandList weakest_strongest = Hands({"2c3d", "4h5s", "2c7d"}, {1, 1, 1});
  // The first two hands share As and so do not meet. At payoff 10 each gets 10 x 1.0 = 10 from
  // JhTh, which itself gets 10 x (0.5 + 0.25) = 7.5.
  const HandList fold_three = Hands({"AsKs", "AsQd", "JhTh"}, {3});
  // The lambdas that use the lists above capture them by copy, as they run after these locals are
  // gone. With rake r a win pays stake x (1 - 2r), here 10 x 0.9 = 9, a tie pays -r x stake =
  // -0.5, and a loss stays at the full -10.
  return {
      {"showdown, opponent stronger and disjoint", [] { return AgainstOne("QcJc", true, false, nullptr); }, {-10}},
      {"showdown, opponent shares a card", [] { return AgainstOne("AhQd", true, false, nullptr); }, {0}},
      {"showdown, opponent weaker and disjoint", [] { return AgainstOne("QcJc", false, false, nullptr); }, {10}},
      {"showdown, opponent ties", [] { return AgainstOne("QcJc", false, true, nullptr); }, {0}},
      {"rake 0.05, win", [] { return AgainstOne("QcJc", false, false, &kRake); }, {9}},
      {"rake 0.05, tie", [] { return AgainstOne("QcJc", false, true, &kRake); }, {-0.5f}},
      {"rake 0.05, loss", [] { return AgainstOne("QcJc", true, false, &kRake); }, {-10}},
      {"rake 0.05, blocked", [] { return AgainstOne("AhQd", true, false, &kRake); }, {0}},
      {"fold, three hands", [=] { return Fold(fold_three, {0.5f, 0.25f, 1.0f}, 10.0f, nullptr); }, {10, 10, 7.5f}},
      {"fold, one hand", [] { return Fold(Hands({"AsKs"}, {1}), {1.0f}, 10.0f, nullptr); }, {0}},
      {"fold, rake 0.05 on a win",
       [] { return Fold(Hands({"AsKs", "QdJd"}, {2}), {0, 1}, 10.0f, &kRake); }, {9, 0}},
      {"fold, rake 0.05 on a loss",
       [] { return Fold(Hands({"AsKs", "QdJd"}, {2}), {0, 1}, -10.0f, &kRake); }, {-10, 0}},
      {"showdown and fold, three disjoint hands",
       [=] {
         AllMasks();
         std::vector<float> showdown(3), fold(3);
         const float reach[3] = {1, 1, 1};
         ShowdownAndFoldValue(showdown.data(), fold.data(), reach, 3, three_runs.runs.data(), three_runs.Pairs(), 1, 1);
         showdown.insert(showdown.end(), fold.begin(), fold.end());
         return showdown;
       },
       {-2, 0, 2, 2, 2, 2}},
      {"showdown and fold, weakest and strongest share a card",
       [=] {
         AllMasks();
         std::vector<float> showdown(3), fold(3);
         const float reach[3] = {1, 1, 1};
         // The shared 2c keeps the outer hands out of each other's sums: the weakest only loses to
         // the middle one (-1), the strongest only beats it (1), and the middle one meets both
         // (showdown 0, fold 2).
         ShowdownAndFoldValue(showdown.data(), fold.data(), reach, 3, weakest_strongest.runs.data(),
                              weakest_strongest.Pairs(), 1, 1);
         showdown.insert(showdown.end(), fold.begin(), fold.end());
         return showdown;
       },
       {-1, 0, 1, 1, 2, 1}},
      {"showdown and fold, a tie gives 0",
       [] {
         AllMasks();
         const HandList tie = Hands({"2c3d", "4h5s"}, {2});
         std::vector<float> showdown(2), fold(2);
         const float reach[2] = {1, 1};
         ShowdownAndFoldValue(showdown.data(), fold.data(), reach, 2, tie.runs.data(), tie.Pairs(), 1, 1);
         return showdown;
       },
       {0, 0}},
      {"fold node, rake 0.05 on 10 is a payoff of 9",
       [=] {
         std::vector<float> raked(3), nine(3);
         const float reach[3] = {0.5f, 0.25f, 1};
         // 10 x (1 - 2 x 0.05) = 9, so both calls must give the same three values, the last being
         // 9 x 0.75 = 6.75.
         FoldNodeValueRake(raked.data(), reach, 3, fold_three.cards.data(), 10, 0.05f);
         FoldNodeValue(nine.data(), reach, 3, fold_three.cards.data(), 9);
         raked.insert(raked.end(), nine.begin(), nine.end());
         return raked;
       },
       {9, 9, 6.75f, 9, 9, 6.75f}},
      {"fold node, a payoff of 0 gives zeros",
       [=] {
         // Starts at 1 so that the zeros have to be written by the call.
         std::vector<float> out(3, 1);
         const float reach[3] = {0.5f, 0.25f, 1};
         FoldNodeValue(out.data(), reach, 3, fold_three.cards.data(), 0);
         return out;
       },
       {0, 0, 0}},
      {"showdown, three runs of one hand", [=] { return Showdown(shared, {5, 5, 5}, 1, nullptr); }, {-10, 0, 10}},
      {"rake 0.05, tie: the hand's own combination never counts",
       [] { return Showdown(Hands({"AhKh", "QcJc"}, {2}), {1, 1}, 10.0f, &kRake); }, {-0.5f, -0.5f}},
  };
}

TEST(WorkedCases, EveryPayoff) {
  for (const WorkedCase& c : Cases()) {
    const std::vector<float> got = c.evaluate();
    // A wrong size ends the test before the loop can index past want; a wrong value only fails its
    // entry and the later cases still run.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-5f) << c.name << ", entry " << i;
  }
}

}  // namespace
}  // namespace skarvel::eval
