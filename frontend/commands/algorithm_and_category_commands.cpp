/*
 * Answers queries about the solving algorithm, the tree's parameters and the hand categories. The
 * algorithm commands print fixed text or a bare acknowledgement and keep no state, while
 * show_tree_params reads the shared tree record. The show commands close their output with
 * PrintReportEnd; list_algorithms and get_curr_alg print their lines alone.
 */
#include "frontend/commands/command_groups.h"

#include <string>

#include "cards/card_mask.h"
#include "cards/hand_categories.h"
#include "frontend/commands/report_end.h"
#include "frontend/output.h"
#include "frontend/situation.h"
#include "frontend/text_utils.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {

namespace {

// Each line has three fields separated by commas, so a list inside a field has to use semicolons.
void ListAlgorithms(const std::vector<std::string>&) {
  PrintOut("auto,Automatic selection (Qev CFR if enough RAM),Automatic selection\n");
  PrintOut("qev_cfr,QEV_CFR,More volatile but faster and much better at low exploitabilities\n");
  PrintOut("original_qev,Original Qev algorithm (about 2x faster than in 1.10),Uses less RAM; converges smoothly; "
           "less precise around 0\n");
}

void GetCurrAlg(const std::vector<std::string>&) { PrintOut("qev_cfr\n"); }

// set_algorithm <name>: accepted and ignored; the solver has one algorithm.
void SetAlgorithm(const std::vector<std::string>& words) { PrintOk(words); }

// There are no settings lines: the reply is the report end alone.
void ShowSettings(const std::vector<std::string>&) { PrintReportEnd(); }

// The built tree's board, its pot (the set pot before a tree exists), and the
// bet-size parameters (none in this system).
void ShowTreeParams(const std::vector<std::string>&) {
  std::string board = cards::CardsToString(tree_record.spot.board.flop);
  // An empty mask means the card is not dealt, and its separating space is then left out too.
  if (tree_record.spot.board.turn) board += " " + cards::CardsToString(tree_record.spot.board.turn);
  if (tree_record.spot.board.river) board += " " + cards::CardsToString(tree_record.spot.board.river);
  PrintOut("board: %s\n", board.c_str());
  // The line keeps three numbers, of which the first two are constant zeros. %g rounds to six
  // significant digits, so a pot of 1234567 prints as 1.23457e+06.
  PrintOut("pot: %g %g %g\n", 0.0, 0.0, TreePresent() ? TreePot() : Pot());
  PrintOut("bet_sizes: \n");
  PrintOut("donk_bet: FALSE\n");
  PrintReportEnd();
}

void ShowCategoryNames(const std::vector<std::string>&) {
  std::string names;
  cards::PrintCategoryNames(names);
  AppendOutput(names);
  PrintReportEnd();
}

// show_categories <board of 3 to 5 cards>: the made-hand and draw categories of all
// combinations in hand order.
void ShowCategories(const std::vector<std::string>& words) {
  // All words after the name are joined, which lets the board be spread over several words; hence
  // the row's kAnyWordCount.
  const cards::CardMask mask = cards::ParseCards(JoinTokens(words, 1, words.size()));
  const int count = cards::CardCount(mask);
  if (count < 3 || count > 5) ThrowCommandError("invalid board");
  cards::ClassifierBoard board{};
  // Walking the mask adds the cards in ascending card number, not in the order typed: bits 3, 10
  // and 40 fill cards[0] to cards[2] and leave count at 3. The check above keeps count at 5 or
  // less.
  for (int card = 0; card < cards::kCardCount; ++card)
    if (mask >> card & 1) board.cards[board.count++] = cards::ClassifierCardOf(card);
  std::string report;
  cards::PrintCategories(report, board);
  AppendOutput(report);
  PrintReportEnd();
}

constexpr CommandRow kRows[] = {
    {"show_settings", ShowSettings, 1},
    {"show_tree_params", ShowTreeParams, 1},
    {"show_category_names", ShowCategoryNames, 1},
    {"show_categories", ShowCategories, kAnyWordCount},
    {"list_algorithms", ListAlgorithms, 1},
    {"set_algorithm", SetAlgorithm, 2, kForwarded},
    {"get_curr_alg", GetCurrAlg, 1},
};

}  // namespace

std::span<const CommandRow> AlgorithmAndCategoryCommands() { return kRows; }

}  // namespace skarvel::frontend
