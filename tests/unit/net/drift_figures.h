// The figures a program prints for a request (calc_results and the solver's reports,
// show_probs), read back from its output and compared between two programs within
// the spread that workers bring: they pass reaches as 16-bit numbers, so a master
// with workers prints figures a little off one process's at a given iteration.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace skarvel::testing {

// The tolerances, set on 600 random sequences of 60 to 80 steps run correctly (the
// lines that meet a known fault left out): the widest differences seen were 0.083
// chips in an EV, 0.21 in a best response and 0.048 in a share (0.11 and 0.26 on a
// spot tried by hand). A few iterations into a solve a strategy still swings with
// small changes, so the 16-bit reaches move it more there than near the end: at a
// pot of 120 the EVs of 5 iterations lay 0.65 apart, and 0.001 apart at 25. The test
// compares such figures again after solving on. A real drift moves the EVs by chips
// and stays: at 4 iterations of the small spot, one iteration more moves them by
// 1.6, a rake of 5% capped at 3 by 2.4, a pot of 90 for 100 by 8.
// Chips: EV OOP and EV IP.
inline constexpr double kEvTolerance = 0.2;
// Chips: the MESs and the exploitability, best responses, which jump where a
// strategy tips from one action to another.
inline constexpr double kBestResponseTolerance = 0.5;
// Shares of a range: the reaches and action frequencies of show_probs.
inline constexpr double kShareTolerance = 0.1;
// A player's action frequencies are its reach at the child over its reach at the
// node: where that reach is small they are noise (and none are printed at reach 0).
inline constexpr double kLeastReachForActions = 0.05;

// One answer: calc_results (or a solver report), or one show_probs line.
struct Answer {
  enum Kind { kResults, kProbs } kind = kResults;
  std::vector<std::pair<std::string, double>> values;  // labelled, in printed order
};

inline bool ParseNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// "OOP <share> IP <share> [<action> <share>]..." or nothing.
inline bool ParseProbsLine(const std::string& line, Answer& answer) {
  std::istringstream stream(line);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  if (words.size() < 4 || words.size() % 2 != 0 || words[0] != "OOP" || words[2] != "IP") return false;
  answer = Answer{Answer::kProbs, {}};
  for (size_t i = 0; i < words.size(); i += 2) {
    double value = 0;
    if (!ParseNumber(words[i + 1], value)) return false;
    answer.values.emplace_back(words[i], value);
  }
  return true;
}

// Every answer in the output, in order. A results answer is the run of lines
// "EV OOP: ", "EV IP: ", "OOP's MES: ", "IP's MES: ", "Exploitable for: ".
inline std::vector<Answer> ParseAnswers(const std::string& output) {
  static const char* const kResultLabels[] = {"EV OOP: ", "EV IP: ", "OOP's MES: ", "IP's MES: ", "Exploitable for: "};
  std::vector<Answer> answers;
  for (const std::string& line : SplitLines(output)) {
    Answer probs;
    if (ParseProbsLine(line, probs)) {
      answers.push_back(probs);
      continue;
    }
    for (const char* label : kResultLabels) {
      const std::string prefix = label;
      double value = 0;
      if (line.rfind(prefix, 0) != 0 || !ParseNumber(line.substr(prefix.size()), value)) continue;
      if (prefix == kResultLabels[0] || answers.empty() || answers.back().kind != Answer::kResults)
        answers.push_back(Answer{Answer::kResults, {}});
      answers.back().values.emplace_back(prefix.substr(0, prefix.size() - 2), value);
    }
  }
  return answers;
}

// The kinds of figure, each with its tolerance.
enum FigureKind { kEv, kBestResponse, kShare, kFigureKinds };
inline constexpr double kTolerance[kFigureKinds] = {kEvTolerance, kBestResponseTolerance, kShareTolerance};
inline constexpr const char* kFigureKindName[kFigureKinds] = {"EV", "best response", "share"};

inline FigureKind KindOf(const Answer& answer, const std::string& label) {
  if (answer.kind == Answer::kProbs) return kShare;
  return label.rfind("EV ", 0) == 0 ? kEv : kBestResponse;
}

// The largest difference within tolerance between two programs' figures, by kind,
// for the report of a run.
struct Spread {
  double widest[kFigureKinds] = {};
  void Add(const Spread& other) {
    for (int kind = 0; kind < kFigureKinds; ++kind) widest[kind] = std::max(widest[kind], other.widest[kind]);
  }
  std::string Text() const {
    std::string text;
    for (int kind = 0; kind < kFigureKinds; ++kind)
      text += std::string(kind ? ", " : "") + kFigureKindName[kind] + " " + std::to_string(widest[kind]);
    return text;
  }
};

// How far apart two answers' figures lie, in tolerances: at most 1 when they agree
// (infinite when they cannot be compared). `what` tells the widest difference.
inline double Separation(const Answer& expected, const Answer& actual, Spread& spread, std::string& what) {
  constexpr double kApart = std::numeric_limits<double>::infinity();
  if (expected.kind != actual.kind) {
    what = "another kind of answer";
    return kApart;
  }
  size_t compared = expected.values.size();
  // show_probs gives the reaches first (always two), then the actions, which are
  // compared where they mean something.
  if (expected.kind == Answer::kProbs &&
      (std::min(expected.values[0].second, expected.values[1].second) < kLeastReachForActions ||
       std::min(actual.values[0].second, actual.values[1].second) < kLeastReachForActions)) {
    compared = 2;
  } else if (actual.values.size() != expected.values.size()) {
    what = "other figures";
    return kApart;
  }
  double separation = 0;
  for (size_t i = 0; i < compared; ++i) {
    const auto& [label, value] = expected.values[i];
    if (actual.values[i].first != label) {
      what = "another label: " + actual.values[i].first + " for " + label;
      return kApart;
    }
    if (std::isnan(value) && std::isnan(actual.values[i].second)) continue;
    const FigureKind kind = KindOf(expected, label);
    const double difference = std::fabs(actual.values[i].second - value);
    const double apart = std::isnan(difference) ? kApart : difference / kTolerance[kind];
    if (apart > separation) {
      separation = apart;
      what = label + " " + std::to_string(actual.values[i].second) + " against " + std::to_string(value);
    }
    if (apart <= 1) spread.widest[kind] = std::max(spread.widest[kind], difference);
  }
  return separation;
}

inline double Separation(const std::vector<Answer>& expected, const std::vector<Answer>& actual, Spread& spread,
                         std::string& what) {
  if (expected.size() != actual.size()) {
    what = std::to_string(actual.size()) + " answers where one process gives " + std::to_string(expected.size());
    return std::numeric_limits<double>::infinity();
  }
  double separation = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    std::string answer_what;
    const double apart = Separation(expected[i], actual[i], spread, answer_what);
    if (apart > separation) {
      separation = apart;
      what = "answer " + std::to_string(i + 1) + ": " + answer_what;
    }
  }
  return separation;
}

// Empty when the answers agree one by one within the tolerances; else what differs.
inline std::string CompareAnswers(const std::vector<Answer>& expected, const std::vector<Answer>& actual,
                                  Spread& spread) {
  std::string what;
  return Separation(expected, actual, spread, what) <= 1 ? std::string() : what;
}

// An error line of the program itself: "ERROR: ...", but not a line that names a
// worker (a worker's own error line, "worker <name>: ERROR: ...", or the master's
// notice of a worker it drops, "ERROR: <command> worker <name> ...").
inline bool IsOwnErrorLine(const std::string& line) {
  if (line.rfind("ERROR:", 0) != 0) return false;
  const size_t command_end = line.find(' ', 7);
  return command_end == std::string::npos || line.compare(command_end + 1, 7, "worker ") != 0;
}

inline int CountOwnErrorLines(const std::string& output) {
  const std::vector<std::string> lines = SplitLines(output);
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), IsOwnErrorLine));
}

// The lines of a master that tell of a worker: its errors, its loss, its drop.
inline std::vector<std::string> WorkerNotices(const std::string& output) {
  std::vector<std::string> notices;
  for (const std::string& line : SplitLines(output))
    if (line.rfind("worker ", 0) == 0 || (line.rfind("ERROR:", 0) == 0 && !IsOwnErrorLine(line)))
      notices.push_back(line);
  return notices;
}

// Whether the master refused a line that one process may well run, because it has
// workers: a request that needs the master alone, or a tree dealt to workers it has
// lost since. Such a line changed nothing on the master.
inline bool IsMasterOnlyRefusal(const std::string& output) {
  for (const std::string& line : SplitLines(output))
    if (IsOwnErrorLine(line) && (line.find("not available with workers") != std::string::npos ||
                                 line.find("build it again") != std::string::npos ||
                                 line.find("build or load it again") != std::string::npos))
      return true;
  return false;
}

// The text with every number a '#' and without the lines about workers: what two
// programs print alike when they agree.
inline std::string Skeleton(const std::string& output) {
  std::string skeleton;
  for (const std::string& line : SplitLines(output)) {
    if (line.rfind("worker ", 0) == 0 || (line.rfind("ERROR:", 0) == 0 && !IsOwnErrorLine(line))) continue;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      double ignored = 0;
      skeleton += ParseNumber(word, ignored) ? "#" : word;
      skeleton += ' ';
    }
    skeleton += '\n';
  }
  return skeleton;
}

}  // namespace skarvel::testing
