#include "frontend/commands/command_groups.h"

#include <cmath>
#include <string>
#include <vector>

#include "engine/query/tree_stats.h"
#include "engine/solver_pass.h"
#include "frontend/commands/report_end.h"
#include "frontend/node_display.h"
#include "frontend/node_queries.h"
#include "frontend/output.h"
#include "frontend/situation.h"
#include "frontend/text_utils.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {

namespace {

// Every action's row in child order, by HandOrder, all read in one snapshot.
std::vector<std::vector<double>> ActionRows(const NodeRef& ref) {
  std::vector<std::vector<double>> rows;
  const engine::QuerySnapshot snapshot;
  for (int i = 0; i < static_cast<int>(ref.node->children.size()); ++i)
    rows.push_back(ToHandOrder(NodeStrategy(ref, i)));
  return rows;
}

void ShowStrategy(const std::vector<std::string>& words) {
  const NodeRef ref = ResolveDecisionPath(words[1]);
  for (const std::vector<double>& row : ActionRows(ref)) PrintValueRow(row, "%.12g");
  PrintReportEnd();
}

void ShowStrategyPP(const std::vector<std::string>& words) {
  const NodeRef ref = ResolveDecisionPath(words[1]);
  const std::vector<std::vector<double>> rows = ActionRows(ref);
  for (int h : SortHandsForReport(ref, ref.node->player)) {
    std::string line(cards::combo_names[h]);
    line += ": ";
    for (const std::vector<double>& row : rows) {
      char cell[64];
      std::snprintf(cell, sizeof cell, "  %.6f", row[h]);
      line += cell;
    }
    AppendOutput(line + "\n");
  }
  PrintReportEnd();
}

// show_range <player> [path]: the tree range, or the range that arrives at the node
// with the board's combinations set to 0. No end line.
void ShowRange(const std::vector<std::string>& words) {
  RequireTree();
  if (words.size() < 2) ThrowBadArguments(words);
  const int player = ParsePlayer(words[1]);
  if (words.size() < 3) {
    PrintValueRow(ToHandOrder(RangeAtNode(player, NodeRef{})), "%.12g");
    return;
  }
  const NodeRef ref = ParseNodePath(words[2]);
  RequireNamedCards(ref);
  std::vector<double> range = RangeAtNode(player, ref);
  const cards::CardMask board = NodeBoardMask(ref) | tree_record.spot.board.turn | tree_record.spot.board.river;
  for (int c = 0; c < cards::kComboCount; ++c)
    if (cards::combo_masks[cards::combo_to_hand_order[c]] & board) range[c] = 0;
  PrintValueRow(ToHandOrder(range), "%.12g");
}

// The 13 x 13 grid of a set range: pairs on the diagonal, suited hands above it.
void ShowRangeGrid(const std::vector<std::string>& words) {
  const int player = ParsePlayer(words[1]);
  if (!player_ranges[player]) ThrowCommandError("ranges not set");
  const cards::PlayerRange& range = *player_ranges[player];
  static const char kRanks[] = "23456789TJQKA";
  AppendOutput("  A  K  Q  J  T  9  8  7  6  5  4  3  2\n");
  for (int row = cards::kRankCount - 1; row >= 0; --row) {
    std::string line{kRanks[row], ' '};
    for (int col = cards::kRankCount - 1; col >= 0; --col) {
      // The pair on the diagonal, the suited class above it (row rank higher), the
      // offsuit class below: all three are class 13 x column + row.
      const int hand_class = cards::kRankCount * col + row;
      const cards::HandClassCombos& combos = cards::hand_class_combos[hand_class];
      double sum = 0;
      for (int16_t combo : combos) sum += range[combo];
      const int percent = static_cast<int>(sum * 100 / combos.size() + 0.5);
      if (col != cards::kRankCount - 1) line += ' ';
      line += percent > 99 ? "**" : percent < 1 ? ".." : std::to_string(percent);
    }
    AppendOutput(line + "\n");
  }
  PrintReportEnd();
}

// show_probs <path>: the share of each range that reaches the node and the acting
// player's action frequencies there. No end line.
void ShowProbs(const std::vector<std::string>& words) {
  const std::string& path = words[1];
  const engine::QuerySnapshot snapshot;  // the shares and the frequencies of one moment
  const double oop = RangeFraction(0, path);
  const double ip = RangeFraction(1, path);
  const NodeRef ref = ParseNodePath(path);
  RequireNamedCards(ref);
  std::string actions;
  if (ref.node != nullptr && !ref.split && !ref.node->children.empty()) {
    const int player = ref.node->player;
    const double reached = player == 0 ? oop : ip;
    if (reached > 0) {
      for (int i = 0; i < static_cast<int>(ref.node->children.size()); ++i) {
        const std::string label = ChildActionLabel(ref, i);
        const double share = RangeFraction(player, path + ":" + label) / reached;
        char item[128];
        std::snprintf(item, sizeof item, "%s %.12g", label.c_str(), share);
        if (!actions.empty()) actions += ' ';
        actions += item;
      }
    }
  }
  PrintOut("OOP %.12g IP %.12g %s\n", oop, ip, actions.c_str());
}

// show_stats [epsilon [player]]
void ShowStats(const std::vector<std::string>& words) {
  RequireTree();
  const double epsilon = words.size() > 1 ? ParseReal(words[1]) : 0.0;
  const int player = words.size() > 2 ? ParsePlayer(words[2]) : -1;
  std::string report;
  CheckQuery(engine::TreeStatsReport(player, epsilon, report));
  AppendOutput(report);
  PrintReportEnd();
}

constexpr CommandRow kRows[] = {
    {"show_strategy", ShowStrategy, 2},
    {"show_strategy_pp", ShowStrategyPP, 2},
    {"show_range", ShowRange, kAnyWordCount},
    {"show_range_grid", ShowRangeGrid, 2},
    {"show_probs", ShowProbs, 2},
    {"show_stats", ShowStats, kAnyWordCount},
};

}  // namespace

std::span<const CommandRow> StrategyReportCommands() { return kRows; }

}  // namespace skarvel::frontend
