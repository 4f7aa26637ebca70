// Strategy and probability reports asked for again and again while a solve runs in
// the background, by a program alone and by a master whose worker solves the
// subgames below the flop. A reply whose rows came from two different passes shows
// as a hand whose action probabilities do not sum to 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "unit/net/process_support.h"
#include "unit/net/spot_support.h"

namespace skarvel::frontend {
namespace {

using skarvel::testing::MasterProcess;
using skarvel::testing::RunnablePrograms;
using skarvel::testing::StartWorker;

constexpr int kRounds = 20;
constexpr size_t kComboCount = 1326;

// The lines of the text that hold exactly one value per combination.
std::vector<std::vector<double>> ValueRows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<double> row;
    std::string word;
    bool numbers = true;
    while (numbers && words >> word) {
      char* end = nullptr;
      row.push_back(std::strtod(word.c_str(), &end));
      numbers = *end == '\0';
    }
    if (numbers && row.size() == kComboCount) rows.push_back(std::move(row));
  }
  return rows;
}

// The largest distance from 1 of a hand's summed action probabilities in show_strategy
// rows (floats; a worker's rows come printed to 6 digits). Hands outside the range
// (all 0) and on the board (NaN) are left out.
double WorstRowSum(const std::vector<std::vector<double>>& rows) {
  double worst = 0;
  for (size_t h = 0; h < kComboCount; ++h) {
    double sum = 0;
    for (const std::vector<double>& row : rows) sum += row[h];
    if (std::isnan(sum) || sum == 0) continue;
    worst = std::max(worst, std::abs(sum - 1));
  }
  return worst;
}

bool IsCard(char rank, char suit) {
  return rank != '\0' && suit != '\0' && std::strchr("23456789TJQKA", rank) && std::strchr("shdc", suit);
}

// The same for show_strategy_pp: "AsAh:  0.250000  0.750000" lines; the number of
// hands listed.
int HandLines(const std::string& text, int actions, double& worst) {
  std::istringstream lines(text);
  std::string line;
  int hands = 0;
  worst = 0;
  while (std::getline(lines, line)) {
    if (line.size() < 5 || !IsCard(line[0], line[1]) || !IsCard(line[2], line[3]) || line[4] != ':') continue;
    std::istringstream values(line.substr(5));
    double value = 0, sum = 0;
    int count = 0;
    while (values >> value) sum += value, ++count;
    EXPECT_EQ(count, actions) << line;
    worst = std::max(worst, std::abs(sum - 1));
    ++hands;
  }
  return hands;
}

// show_probs: "OOP <share> IP <share> <action> <frequency> ..."; the sum of the
// frequencies, none when the line names no action (the acting player's share is
// 0) or is missing (a failed expectation).
std::optional<double> FrequencySum(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string oop, ip, label;
    double share = 0, frequency = 0, sum = 0;
    if (!(words >> oop >> share >> ip >> share) || oop != "OOP" || ip != "IP") continue;
    int actions = 0;
    while (words >> label >> frequency) sum += frequency, ++actions;
    if (actions == 0) return std::nullopt;
    return sum;
  }
  ADD_FAILURE() << "no show_probs line in " << text;
  return std::nullopt;
}

struct StrategyNode {
  const char* path;
  size_t actions;
};
// The flop root, a turn node and a river node of the small flop spot.
constexpr StrategyNode kNodes[] = {{"r:0", 2}, {"r:0:c:c:Kh:c", 2}, {"r:0:c:c:Kh:c:c:2s:c", 2}};
constexpr const char* kProbsPaths[] = {"r:0", "r:0:c", "r:0:c:c:Kh:c:c:2s:c"};

// Builds the small flop spot, starts a long solve in the background, asks for the
// reports kRounds times each and stops the solve.
void QueryWhileSolving(MasterProcess& program) {
  for (const std::string& line : skarvel::testing::SmallFlopSpot()) program.Run(line);
  program.Run("set_threads 2");
  program.Run("set_accuracy 0");
  // No progress measurement: the small spot would reach 0 exploitability and stop.
  program.Run("set_info_freq 100000000");
  ASSERT_EQ(program.Run("build_tree"), "build_tree ok!\n");
  ASSERT_EQ(program.Run("go 100000000 steps"), "SOLVER: started\ngo ok!\n");
  for (int round = 0; round < kRounds; ++round) {
    for (const StrategyNode& node : kNodes) {
      const std::string strategy = program.Run(std::string("show_strategy ") + node.path);
      const std::vector<std::vector<double>> rows = ValueRows(strategy);
      ASSERT_EQ(rows.size(), node.actions) << node.path << ": " << strategy.substr(0, 200);
      EXPECT_LT(WorstRowSum(rows), 1e-5) << node.path << " in round " << round;

      const std::string listing = program.Run(std::string("show_strategy_pp ") + node.path);
      double worst = 0;
      EXPECT_GT(HandLines(listing, static_cast<int>(node.actions), worst), 0) << listing.substr(0, 200);
      EXPECT_LT(worst, 1e-5) << node.path << " in round " << round;
    }
    for (const char* path : kProbsPaths) {
      const std::string probs = program.Run(std::string("show_probs ") + path);
      if (const std::optional<double> sum = FrequencySum(probs)) {
        EXPECT_NEAR(*sum, 1.0, 1e-5) << path << " in round " << round << ": " << probs;
      }
    }
  }
  // Still running (queries kept waiting for many passes would have let the solve
  // reach its iteration cap): the stop line comes with stop's answer or before
  // wait_for_solver's.
  std::string stopped = program.Run("stop");
  stopped += program.Run("wait_for_solver");
  EXPECT_NE(stopped.find("SOLVER: stopped (requested)\n"), std::string::npos) << stopped;
}

class QueriesWhileSolvingTest : public ::testing::TestWithParam<std::string> {};

TEST_P(QueriesWhileSolvingTest, EveryReplyIsOneSnapshotOfTheStrategies) {
  MasterProcess program(GetParam());
  QueryWhileSolving(program);
}

// The turn and river nodes are the worker's: their rows come over the network while
// the master's solver waits.
TEST_P(QueriesWhileSolvingTest, RepliesWithRowsFromAWorkerAreOneSnapshot) {
  auto worker = StartWorker(GetParam());
  ASSERT_TRUE(worker);
  MasterProcess master(GetParam());
  ASSERT_EQ(master.Run("connect_to_workers " + worker->Name() + " 1"), "connect_to_workers ok!\n");
  QueryWhileSolving(master);
}

INSTANTIATE_TEST_SUITE_P(Programs, QueriesWhileSolvingTest, ::testing::ValuesIn(RunnablePrograms()),
                         [](const auto& info) { return info.param.substr(info.param.rfind('_') + 1); });

}  // namespace
}  // namespace skarvel::frontend
