/*
 * Computes one player's equity against the other's range, hand by hand. calc_eq and calc_eq_pp
 * share ComputeEquity, which works from the set board and ranges and needs no tree node;
 * calc_eq_node takes both ranges from a node instead. Both ways end in ToRows, which scales the
 * showdown results and puts the values into hand order. A NaN marks a hand without a value, and
 * code that sorts or sums must leave it out.
 */
#include "frontend/commands/command_groups.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "cards/board_setup_error.h"
#include "engine/query/equity.h"
#include "engine/solver_pass.h"
#include "frontend/commands/report_end.h"
#include "frontend/node_display.h"
#include "frontend/node_queries.h"
#include "frontend/output.h"
#include "frontend/situation.h"

namespace skarvel::frontend {

namespace {

// Both vectors share one index: equity[h] and weight[h] belong to the same hand.
struct EquityRows {
  std::vector<double> equity;  // by HandOrder: 0.5 + 0.5 x the showdown result
  std::vector<double> weight;  // by HandOrder
};

// The card number is the position of the mask's lowest set bit, so mask 8 gives card 3. An undealt
// card has an empty mask and gives -1.
int32_t CardOf(cards::CardMask mask) { return mask != 0 ? std::countr_zero(mask) : -1; }

EquityRows ToRows(std::vector<double> x, const std::vector<double>& weight) {
  for (double& value : x) value = 0.5 + 0.5 * value;
  return {ToHandOrder(x), ToHandOrder(weight)};
}

// The set board and ranges, the hero's equity against the villain's range.
EquityRows ComputeEquity(const std::vector<std::string>& words) {
  // These checks come before the ranges are read through their pointers below.
  RequireBoard();
  RequireRanges();
  CheckBoardLowCard();
  const int hero = ParsePlayer(words[1]);
  const std::vector<double> hero_range(player_ranges[hero]->begin(), player_ranges[hero]->end());
  const std::vector<double> villain_range(player_ranges[1 - hero]->begin(), player_ranges[1 - hero]->end());
  std::vector<double> x, weight;
  try {
    engine::CalcRangeEquity(input_board.flop, CardOf(input_board.turn), CardOf(input_board.river), hero_range,
                            villain_range, x, weight);
  } catch (const cards::BoardSetupError& error) {
    ThrowCommandError(error.what());
  }
  return ToRows(std::move(x), weight);
}

void CalcEq(const std::vector<std::string>& words) {
  const EquityRows rows = ComputeEquity(words);
  PrintValueRow(rows.equity, "%.9g");
  PrintValueRow(rows.weight, "%.9g");
  PrintReportEnd();
}

void CalcEqPP(const std::vector<std::string>& words) {
  const EquityRows rows = ComputeEquity(words);
  std::vector<int> ranking;
  // NaN has to go before the sort: it compares false with everything, which breaks the strict weak
  // ordering that std::stable_sort requires.
  for (int h = 0; h < cards::kComboCount; ++h)
    if (!std::isnan(rows.equity[h])) ranking.push_back(h);
  // Highest equity first; hands of equal equity keep their hand order.
  std::stable_sort(ranking.begin(), ranking.end(),
                   [&](int a, int b) { return rows.equity[a] > rows.equity[b]; });
  for (int h : ranking)
    PrintOut("%s: %.2f; %.2f\n", std::string(cards::combo_names[h]).c_str(), rows.equity[h] * 100, rows.weight[h]);
  PrintReportEnd();
}

// calc_eq_node <player> <path>: both players' ranges as they arrive at the node.
void CalcEqNode(const std::vector<std::string>& words) {
  const int hero = ParsePlayer(words[1]);
  const NodeRef ref = ResolveNodeQueryPath(words[2]);
  // Declared outside the block so that they outlive the snapshot, which ends before the equity is
  // computed from them.
  std::vector<double> hero_range, villain_range;
  {
    const engine::QuerySnapshot snapshot;  // both ranges from the same strategies
    hero_range = RangeAtNode(hero, ref);
    villain_range = RangeAtNode(1 - hero, ref);
  }
  // Results are written through raw pointers, so both vectors need their full size beforehand.
  std::vector<double> x(cards::kComboCount, 0.0), weight(cards::kComboCount, 0.0);
  CheckQuery(engine::GetNodeRanges(hero, ref.turn_card, ref.river_card, hero_range.data(), villain_range.data(),
                                   x.data(), weight.data()));
  const EquityRows rows = ToRows(std::move(x), weight);
  // The range's overall equity is the mean weighted by each hand's weight: equities 0.6 and 0.3
  // with weights 1 and 3 give (0.6 + 0.9) / 4 = 0.375. A single NaN would spoil the sums, so such
  // hands are skipped.
  double weighted = 0, total = 0;
  for (int h = 0; h < cards::kComboCount; ++h) {
    if (std::isnan(rows.equity[h]) || std::isnan(rows.weight[h])) continue;
    weighted += rows.weight[h] * rows.equity[h];
    total += rows.weight[h];
  }
  PrintValueRow(rows.equity, "%.9g");
  PrintValueRow(rows.weight, "%.9g");
  PrintOut("%.9g\n", weighted / total);
  PrintReportEnd();
}

constexpr CommandRow kRows[] = {
    {"calc_eq", CalcEq, 2},
    {"calc_eq_pp", CalcEqPP, 2},
    {"calc_eq_node", CalcEqNode, 3},
};

}  // namespace

std::span<const CommandRow> EquityCommands() { return kRows; }

}  // namespace skarvel::frontend
