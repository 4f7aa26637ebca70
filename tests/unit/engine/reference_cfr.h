// An independent double-precision CFR on a tree that starts on the river, written
// from the solver's rules without any of its code: alternating updates (IP, then
// OOP), regrets R += sign(d) |d|^0.75 floored at zero, regret matching with the
// default 0.9 / 0.1 / ... for hands without positive regret, strategy sums of the
// opponent's reach-weighted strategy weighted (t - delay)^4 after the delay (or
// another exponent and cap, as trees rooted before the river weigh them), and
// best responses against the average strategy (the current one with a uniform
// default before averaging begins). Hands are compared with the plain evaluator.
// With rake, the winner of a pot of twice the payoff p pays the rate (at most the
// cap) of it: p (1 - 2r) won, -p r on a tie.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "cards/card_mask.h"
#include "cards/combos.h"
#include "cards/hand_eval.h"
#include "unit/engine/tree_test_support.h"

namespace skarvel::engine::testing {

class ReferenceCfr {
 public:
  struct Results {
    double value[2] = {0, 0};          // V0, V1 without the half pot
    double best_response[2] = {0, 0};  // BR0, BR1
    double exploitability = 0;
  };

  ReferenceCfr(const Node& root, cards::CardMask board, const std::vector<double> ranges[2], int delay = 60)
      : delay_(delay) {
    for (int hi = 1; hi < cards::kCardCount; ++hi)
      for (int lo = 0; lo < hi; ++lo) {
        const cards::CardMask hand = cards::CardBit(hi) | cards::CardBit(lo);
        const int c = cards::ComboIndexOf(hand);
        if ((hand & board) || (ranges[0][c] <= 0 && ranges[1][c] <= 0)) continue;
        hands_.push_back(hand);
        weights_[0].push_back(ranges[0][c]);
        weights_[1].push_back(ranges[1][c]);
        strength_.push_back(cards::Eval7Cards(cards::ToSuitWordMask(board | hand)));
      }
    double pairs = 0;
    for (size_t i = 0; i < hands_.size(); ++i)
      for (size_t j = 0; j < hands_.size(); ++j)
        if (!(hands_[i] & hands_[j])) pairs += weights_[0][i] * weights_[1][j];
    divisor_ = pairs;
    root_ = Build(root);
  }

  // Strategy sums weighted min((t - delay)^alpha, cap).
  void SetAveraging(double alpha, double cap) {
    alpha_ = alpha;
    weight_cap_ = cap;
  }
  void SetRake(double rate, double cap) {
    rake_rate_ = static_cast<float>(rate);
    rake_cap_ = static_cast<float>(cap);
  }

  void Iterate(int count) {
    for (int k = 0; k < count; ++k) {
      for (int traverser : {1, 0}) Pass(traverser, true);
      ++iterations_;
    }
  }

  Results Evaluate() {
    Results results;
    for (int t : {1, 0}) {
      const PassValues pass = Pass(t, false);
      results.value[t] = pass.value;
      results.best_response[t] = pass.best;
    }
    results.exploitability =
        ((results.best_response[0] + results.best_response[1]) - (results.value[0] + results.value[1])) * 0.5;
    return results;
  }

 private:
  using Vec = std::vector<double>;

  struct RefNode {
    NodeKind kind;
    int player;
    double amount;
    std::vector<int> children;
    std::vector<Vec> regrets;  // per action, per hand
    std::vector<Vec> sums;
  };

  struct PassValues {
    double value = 0;
    double best = 0;
  };

  int Build(const Node& node) {
    const int index = static_cast<int>(nodes_.size());
    nodes_.push_back({node.kind, node.player, node.amount, {}, {}, {}});
    std::vector<int> children;
    for (const Node& child : node.children) {
      const int c = Build(child);
      if (child.kind == kFoldNode) nodes_[c].player = node.player;
      children.push_back(c);
    }
    RefNode& self = nodes_[index];
    self.children = children;
    self.regrets.assign(children.size(), Vec(hands_.size(), 0.0));
    self.sums.assign(children.size(), Vec(hands_.size(), 0.0));
    return index;
  }

  size_t HandCount() const { return hands_.size(); }

  // Strategy of action a for every hand.
  std::vector<Vec> Strategy(const RefNode& node, bool update) const {
    const size_t n = node.children.size();
    std::vector<Vec> current(n, Vec(HandCount()));
    for (size_t h = 0; h < HandCount(); ++h) {
      double total = 0;
      for (size_t a = 0; a < n; ++a) total += node.regrets[a][h];
      for (size_t a = 0; a < n; ++a) {
        if (total >= FLT_MIN)
          current[a][h] = node.regrets[a][h] / total;
        else if (!update)
          current[a][h] = 1.0 / n;
        else
          current[a][h] = n == 1 ? 1.0 : a == 0 ? 0.9 : 0.1 / (n - 1);
      }
    }
    if (update || iterations_ <= delay_) return current;
    std::vector<Vec> average(n, Vec(HandCount()));
    for (size_t h = 0; h < HandCount(); ++h) {
      double total = 0;
      for (size_t a = 0; a < n; ++a) total += node.sums[a][h];
      for (size_t a = 0; a < n; ++a) average[a][h] = total > 0 ? node.sums[a][h] / total : current[a][h];
    }
    return average;
  }

  // The rake's share of a pot of twice the payoff, in float as the rake settings are.
  double RakeFraction(double payoff) const {
    if (!(rake_rate_ > 0.0f) || !(rake_cap_ > 0.0f) || !(payoff > 0)) return 0.0;
    const float pot = 2.0f * static_cast<float>(payoff);
    return rake_cap_ < pot * rake_rate_ ? rake_cap_ / pot : rake_rate_;
  }

  // Sum of reach over the hands that share no card with hand h; at a showdown
  // each weighted by what hand h gets per unit of payoff: 1 - 2r won, -r tied, -1 lost.
  double Blocked(const Vec& reach, size_t h, int sign_mode, double rake = 0) const {
    double sum = 0;
    for (size_t j = 0; j < HandCount(); ++j) {
      if (hands_[h] & hands_[j]) continue;
      if (sign_mode == 0)
        sum += reach[j];
      else
        sum += reach[j] * (strength_[h] > strength_[j] ? 1 - 2 * rake : strength_[h] == strength_[j] ? -rake : -1.0);
    }
    return sum;
  }

  // Returns {values, best values} of the traverser per hand.
  std::pair<Vec, Vec> Walk(int index, const Vec& reach, int t, bool update) {
    RefNode& node = nodes_[index];
    const size_t count = HandCount();
    Vec values(count, 0.0);
    if (node.kind != kDecisionNode) {
      const double payoff = node.kind == kFoldNode && node.player == t ? -node.amount : node.amount;
      const double rake = RakeFraction(payoff);
      for (size_t h = 0; h < count; ++h)
        values[h] = node.kind == kShowdownNode ? payoff * Blocked(reach, h, 1, rake)
                                               : payoff * (1 - 2 * rake) * Blocked(reach, h, 0);
      return {values, values};
    }
    const size_t n = node.children.size();
    const std::vector<Vec> strategy = Strategy(node, update);
    Vec best(count, 0.0);
    if (node.player == t) {
      std::vector<Vec> child_values;
      for (size_t a = 0; a < n; ++a) {
        auto [v, b] = Walk(node.children[a], reach, t, update);
        for (size_t h = 0; h < count; ++h) {
          values[h] += strategy[a][h] * v[h];
          best[h] = a == 0 ? b[h] : std::max(best[h], b[h]);
        }
        child_values.push_back(std::move(v));
      }
      if (update) {
        for (size_t a = 0; a < n; ++a)
          for (size_t h = 0; h < count; ++h) {
            const double d = child_values[a][h] - values[h];
            double& r = node.regrets[a][h];
            r += std::copysign(std::pow(std::fabs(d), 0.75), d);
            if (r < FLT_MIN) r = 0;
          }
      }
      return {values, best};
    }
    const double weight =
        iterations_ > delay_ ? std::min(std::pow(static_cast<double>(iterations_ - delay_), alpha_), weight_cap_) : 0.0;
    for (size_t a = 0; a < n; ++a) {
      Vec child_reach(count);
      for (size_t h = 0; h < count; ++h) child_reach[h] = reach[h] * strategy[a][h];
      if (update && weight > 0)
        for (size_t h = 0; h < count; ++h) node.sums[a][h] += weight * child_reach[h];
      auto [v, b] = Walk(node.children[a], child_reach, t, update);
      for (size_t h = 0; h < count; ++h) {
        values[h] += v[h];
        best[h] += b[h];
      }
    }
    return {values, best};
  }

  PassValues Pass(int t, bool update) {
    const auto [values, best] = Walk(root_, weights_[1 - t], t, update);
    PassValues result;
    for (size_t h = 0; h < HandCount(); ++h) {
      result.value += values[h] * weights_[t][h] / divisor_;
      result.best += best[h] * weights_[t][h] / divisor_;
    }
    return result;
  }

  int delay_;
  double alpha_ = 4.0;
  double weight_cap_ = DBL_MAX;
  float rake_rate_ = 0.0f;
  float rake_cap_ = 0.0f;
  int iterations_ = 0;
  std::vector<cards::CardMask> hands_;
  std::vector<cards::HandValue> strength_;
  Vec weights_[2];
  double divisor_ = 1;
  std::vector<RefNode> nodes_;
  int root_ = 0;
};

}  // namespace skarvel::engine::testing
