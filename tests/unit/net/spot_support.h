// Command lines of a small flop spot that a master and its workers solve in a
// fraction of a second: a few hand classes per player, a handful of lines (amounts
// are each player's total in the pot: "0 50 50" is check, bet 50, call).
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cards/combos.h"

namespace skarvel::testing {

// The hand class of a combination named as show_hand_order names it: "AsKs" is "AKs".
inline std::string HandClassOf(std::string_view name) {
  std::string hand_class{name[0], name[2]};
  if (name[0] != name[2]) hand_class += name[1] == name[3] ? 's' : 'o';
  return hand_class;
}

// set_range with weight 1 for every combination of the hand classes ("AKs", "QQ").
inline std::string RangeLine(const char* player, std::initializer_list<const char*> classes) {
  const std::set<std::string> chosen(classes.begin(), classes.end());
  std::string line = std::string("set_range ") + player;
  const std::string_view order = cards::hand_order;
  for (size_t at = 0; at + 4 <= order.size(); at += 5) {
    line += chosen.count(HandClassOf(order.substr(at, 4))) ? " 1" : " 0";
  }
  return line;
}

inline std::vector<std::string> SmallFlopSpot() {
  return {RangeLine("OOP", {"AA", "KK", "QQ", "76s", "AKo"}),
          RangeLine("IP", {"JJ", "33", "AKs", "T9s", "KQs"}),
          "set_board Td 9d 6h",
          "set_pot 0 0 100",
          "clear_lines",
          "add_line 0 0 0 0 0 0",
          "add_line 0 0 0 0 0 50 50",
          "add_line 0 0 0 50 50 50 50",
          "add_line 0 50 50 50 50 50 50",
          "add_line 0 0 100 200 200",
          "add_line 200 200"};  // a flop all-in: a split root without decisions
}

}  // namespace skarvel::testing
