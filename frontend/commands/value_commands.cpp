#include "frontend/commands/command_groups.h"

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/game_tree.h"
#include "engine/query/frequencies.h"
#include "engine/query/node_ev.h"
#include "engine/solver_pass.h"
#include "frontend/commands/report_end.h"
#include "frontend/line_tree.h"
#include "frontend/node_display.h"
#include "frontend/node_queries.h"
#include "frontend/output.h"
#include "frontend/situation.h"
#include "frontend/tree_build.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {

namespace {

struct NodeValues {
  NodeRef ref;
  std::vector<double> ev;      // by HandOrder, half the pot added
  std::vector<double> weight;  // by HandOrder
};

// The values of calc_ev: word 1 the player, word 2 the path.
NodeValues CalcEVImpl(const std::vector<std::string>& words, int& player) {
  if (words.size() < 3) ThrowBadArguments(words);
  player = ParsePlayer(words[1]);
  NodeValues out;
  out.ref = ResolveNodeQueryPath(words[2]);
  std::vector<double> ev(cards::kComboCount, 0.0), weight(cards::kComboCount, 0.0);
  CheckQuery(engine::CalcNodeEV(player, GameNodeIndex(*out.ref.node), out.ref.turn_card, out.ref.river_card,
                                ev.data(), weight.data()));
  const double half_pot = 0.5 * TreePot();
  for (double& value : ev) value = tree_record.file_flag ? 0.0 : value + half_pot;
  out.ev = ToHandOrder(ev);
  out.weight = ToHandOrder(weight);
  return out;
}

void CalcEV(const std::vector<std::string>& words) {
  int player = 0;
  const NodeValues values = CalcEVImpl(words, player);
  PrintValueRow(values.ev, "%.9g");
  PrintValueRow(values.weight, "%.9g");
  PrintReportEnd();
}

// The requested player's hands at the node, strongest first.
void CalcEVPP(const std::vector<std::string>& words) {
  int player = 0;
  const NodeValues values = CalcEVImpl(words, player);
  for (int h : SortHandsForReport(values.ref, player))
    PrintOut("%s: %.2f; %.2f\n", std::string(cards::combo_names[h]).c_str(), values.ev[h], values.weight[h]);
  PrintReportEnd();
}

void CalcEVLine(const std::vector<std::string>& words) {
  ParsePlayer(words[1]);
  ResolveNodeQueryPath(words[2]);
  PrintValueRow(std::vector<double>(cards::kComboCount, 0.0), "%.9g");
  PrintValueRow(std::vector<double>(cards::kComboCount, 1.0), "%.9g");
  PrintReportEnd();
}

double Sum(const std::vector<double>& values) {
  double sum = 0;
  for (double value : values) sum += value;
  return sum;
}

// The mass of the node for one pair of cards (-1 none).
double NodeMass(int32_t node, int32_t turn_card, int32_t river_card) {
  std::vector<double> weights(cards::kComboCount, 0.0);
  CheckQuery(engine::CalcLineFrequency(0, node, turn_card, river_card, weights.data()));
  return Sum(weights);
}

int32_t CardOf(cards::CardMask mask) { return mask != 0 ? std::countr_zero(mask) : -1; }

// Whether a card can fall: off the tree's board and not below its low card.
bool Dealable(int card, cards::CardMask board) {
  return !(board & cards::CardBit(card)) && cards::CardRank(card) >= TreeLowRank();
}

// Every ordered pair of a turn and a river card that can fall on the board, one
// group per turn card, each entry turn x 256 + river.
std::vector<std::vector<uint16_t>> DealPairs(cards::CardMask board) {
  std::vector<std::vector<uint16_t>> groups;
  for (int t = 0; t < cards::kCardCount; ++t) {
    if (!Dealable(t, board)) continue;
    std::vector<uint16_t>& group = groups.emplace_back();
    for (int r = 0; r < cards::kCardCount; ++r)
      if (r != t && Dealable(r, board)) group.push_back(static_cast<uint16_t>(t * 256 + r));
  }
  return groups;
}

double MassOverPairs(int32_t node, cards::CardMask board) {
  double mass = 0;
  CheckQuery(engine::CalcFrequencyAllBoards(node, DealPairs(board), mass));
  return mass;
}

// The root's mass with the tree's own cards.
double RootMass() { return NodeMass(0, CardOf(tree_record.spot.board.turn), CardOf(tree_record.spot.board.river)); }

// calc_line_freq <path>: the frequency of the betting line over every deal of the
// cards its node's street needs (the path's own cards are not used).
void CalcLineFreq(const std::vector<std::string>& words) {
  if (engine::ForgottenStreet() >= 0) ThrowCommandError("incomplete tree");
  const engine::QuerySnapshot snapshot;  // every deal's mass from the same strategies
  const double root = RootMass();
  const NodeRef ref = ResolveNodeQueryPath(words[1]);
  const int32_t node = GameNodeIndex(*ref.node);
  const int street = engine::game_tree->nodes[node].street;
  const cards::CardMask board = tree_record.spot.board.flop | tree_record.spot.board.turn | tree_record.spot.board.river;
  const int32_t tree_turn = CardOf(tree_record.spot.board.turn), tree_river = CardOf(tree_record.spot.board.river);
  double mass = 0;
  if (tree_record.spot.start_street == 1 && street == 3) {
    mass = MassOverPairs(node, board);
  } else if (tree_record.spot.start_street == 1 && street == 2) {
    for (int t = 0; t < cards::kCardCount; ++t)
      if (Dealable(t, board)) mass += NodeMass(node, t, -1);
  } else if (tree_record.spot.start_street == 2 && street == 3) {
    for (int r = 0; r < cards::kCardCount; ++r)
      if (Dealable(r, board)) mass += NodeMass(node, tree_turn, r);
  } else {
    mass = NodeMass(node, tree_turn, tree_river);
  }
  PrintOut("%.9g\n", mass / root);
}

// calc_global_freq <path>: the frequency of the node for the path's cards; the
// cards of the node's street that the path does not name (a split, or a showdown
// after an all-in) are summed over.
void CalcGlobalFreq(const std::vector<std::string>& words) {
  const engine::QuerySnapshot snapshot;  // every deal's mass from the same strategies
  const double root = RootMass();
  const NodeRef ref = ResolveNodeQueryPath(words[1]);
  const int32_t node = GameNodeIndex(*ref.node);
  const int street = engine::game_tree->nodes[node].street;
  const cards::CardMask board = NodeBoardMask(ref) | tree_record.spot.board.turn | tree_record.spot.board.river;
  double mass = 0;
  if (street == 3 && ref.turn_card < 0) {
    mass = MassOverPairs(node, board);
  } else if (street == 2 && ref.turn_card < 0) {
    for (int t = 0; t < cards::kCardCount; ++t)
      if (Dealable(t, board)) mass += NodeMass(node, t, -1);
  } else if (street == 3 && ref.river_card < 0) {
    for (int r = 0; r < cards::kCardCount; ++r)
      if (r != ref.turn_card && Dealable(r, board)) mass += NodeMass(node, ref.turn_card, r);
  } else {
    mass = NodeMass(node, ref.turn_card, ref.river_card);
  }
  PrintOut("%.9g\n", mass / root);
}

constexpr CommandRow kRows[] = {
    {"calc_ev", CalcEV, 3},
    {"calc_ev_pp", CalcEVPP, 3},
    {"calc_ev_line", CalcEVLine, 3},
    {"calc_line_freq", CalcLineFreq, 2},
    {"calc_global_freq", CalcGlobalFreq, 2},
};

}  // namespace

std::span<const CommandRow> ValueCommands() { return kRows; }

}  // namespace skarvel::frontend
