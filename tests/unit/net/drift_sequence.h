// Seeded random sequences of command lines for the test that a master with workers
// gives one process's figures: spot edits, failing lines, variables (chained, and
// ones whose expansion fails), flow control, scripts (nested, missing), console
// commands and the requests that print figures.
//
// A sequence is a list of steps. A step is one line, or a few lines whose output is
// read as one: a block of flow control (if_match ... end_if, skip_if_done ...
// LABEL:), or a redirection of one request to a file. Blocks and scripts hold no
// request for figures and no `go`, and each closes what it opens, so that lines
// after a step are never skipped; `go` always blocks and is bounded in steps, so
// that a solve never outlasts its line. The accuracy targets are 0 or far above
// any exploitability: a solve stops at the same iteration in every process.
//
// Between steps the test also changes the master's workers, as a user may: it
// connects again with other weights or fewer workers, loses a worker (kills it),
// restarts one, lets another master use the workers for a spot of its own, or
// restarts one with a setting of its own on its command line. Loads and builds
// follow, so that trees are dealt after the list changed. A worker whose master
// leaves (every change but a loss: connect_to_workers closes the old connections)
// goes back to its start-up state, so the spot's lines come again before a build
// after each; a load carries its spot and comes with them or without. Every
// sequence ends on a worker lost and a tree loaded after it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cards/combos.h"
#include "unit/net/spot_support.h"

namespace skarvel::testing {

// A change of the master's workers that the test makes before a step's lines. The
// workers are named by slot: a slot holds one worker process at a time, and a
// restart puts a new one there.
struct WorkerEvent {
  enum Kind {
    kNone,
    kReconnect,         // connect_to_workers with `workers`
    kLose,              // the worker in `slot` is killed
    kRestart,           // ... and a new one started there, then kReconnect
    kOtherMaster,       // another master connects to `other_workers`, runs `lines`, leaves; then kReconnect
    kRestartApart,      // kRestart, the new worker's command line adding `lines` (--cmd)
  };
  Kind kind = kNone;
  int slot = -1;
  std::vector<std::pair<int, int>> workers;        // slot, weight: the master's list afterwards
  std::vector<std::pair<int, int>> other_workers;  // slot, weight
  std::vector<std::string> lines;
};

struct DriftStep {
  std::vector<std::string> lines;
  // The line one process leaves out when the master refused it as only a master
  // with workers does (it changed nothing there); -1 when there is none such.
  int refusable = -1;
  bool asks_figures = false;
  // Its output is read from the file kDriftOutputFile too.
  bool redirected = false;
  WorkerEvent event;  // made before the lines
  // A step after a worker was restarted with a setting the master does not know
  // of: the master must name that worker before it prints figures.
  bool checks_change = false;
  // The spot's lines again: every setting the random lines change, so that the
  // workers the master has hold its spot whatever they missed.
  bool resets_spot = false;
};

struct DriftSequence {
  uint32_t seed = 0;
  int random_steps = 0;                                    // after the spot's
  int worker_slots = 2;
  std::vector<std::pair<std::string, std::string>> files;  // name, text: put in each process's directory
  std::vector<DriftStep> steps;
  // How a report shows the long lines: "set_range IP [QQ TT AQs:0.5]".
  std::map<std::string, std::string> short_lines;
};

inline constexpr const char* kDriftOutputFile = "out.txt";
inline constexpr const char* kDriftDoneFile = "done";

// The small spot with bets on the turn and the river, where the subgames on the
// workers weigh in the figures.
inline std::vector<std::string> DeepFlopSpot() {
  std::vector<std::string> lines = SmallFlopSpot();
  for (const char* line :
       {"add_line 0 0 0 100 100 100 200 200", "add_line 0 0 0 0 0 150 150", "add_line 0 0 100 100 200 200"})
    lines.push_back(line);
  return lines;
}

// A tree file that sequences load: the tree the lines build, solved `steps`
// iterations. The test writes each once and puts it in every process's directory.
struct DriftTreeFile {
  std::string name;
  std::vector<std::string> lines;
  int steps = 0;
};

inline std::vector<DriftTreeFile> DriftTreeFiles() {
  std::vector<std::string> other = DeepFlopSpot();
  other.push_back("set_pot 0 0 140");
  return {{"t1.tree", DeepFlopSpot(), 20}, {"t2.tree", std::move(other), 8}};
}

// What a report shows for a worker event; `shown` gives a line as reports show it.
template <class Shown>
std::string DescribeEvent(const WorkerEvent& event, Shown shown) {
  const auto list = [](const std::vector<std::pair<int, int>>& workers) {
    std::string text;
    for (const auto& [slot, weight] : workers)
      text += " " + std::to_string(slot) + ":" + std::to_string(weight);
    return text;
  };
  const auto lines = [&](const std::vector<std::string>& all) {
    std::string text;
    for (const std::string& line : all) text += (text.empty() ? "" : "; ") + shown(line);
    return text;
  };
  const std::string reconnect = "connect to workers (slot:weight)" + list(event.workers);
  switch (event.kind) {
    case WorkerEvent::kReconnect:
      return "[" + reconnect + "]";
    case WorkerEvent::kLose:
      return "[worker " + std::to_string(event.slot) + " killed]";
    case WorkerEvent::kRestart:
      return "[worker " + std::to_string(event.slot) + " restarted; " + reconnect + "]";
    case WorkerEvent::kOtherMaster:
      return "[another master on workers" + list(event.other_workers) + " runs: " + lines(event.lines) + "; " +
             reconnect + "]";
    case WorkerEvent::kRestartApart:
      return "[worker " + std::to_string(event.slot) + " restarted with --cmd: " + lines(event.lines) + "; " +
             reconnect + "]";
    default:
      return "[]";
  }
}

// The files and the steps up to the last one, as a person reads them in a report.
inline std::string DescribeSequence(const DriftSequence& sequence, size_t last_step) {
  const auto shown = [&](const std::string& line) {
    const auto found = sequence.short_lines.find(line);
    return found == sequence.short_lines.end() ? line : found->second;
  };
  std::string text = "seed " + std::to_string(sequence.seed) + " (SKARVEL_DRIFT_SEED=" + std::to_string(sequence.seed) +
                     " SKARVEL_DRIFT_SEQUENCES=1 SKARVEL_DRIFT_LINES=" + std::to_string(sequence.random_steps) +
                     " replays it)\n";
  for (const auto& [name, content] : sequence.files) {
    text += "file " + name + ":\n";
    for (size_t start = 0; start < content.size();) {
      size_t end = content.find('\n', start);
      if (end == std::string::npos) end = content.size();
      text += "  | " + shown(content.substr(start, end - start)) + "\n";
      start = end + 1;
    }
  }
  text += std::to_string(sequence.worker_slots) + " workers, weight 1\n";
  for (size_t i = 0; i <= last_step && i < sequence.steps.size(); ++i) {
    if (sequence.steps[i].event.kind != WorkerEvent::kNone)
      text += "step " + std::to_string(i + 1) + ": " + DescribeEvent(sequence.steps[i].event, shown) + "\n";
    for (const std::string& line : sequence.steps[i].lines)
      text += "step " + std::to_string(i + 1) + ": " + shown(line) + "\n";
  }
  return text;
}

class DriftGenerator {
 public:
  explicit DriftGenerator(uint32_t seed) : random_(seed) {
    sequence_.seed = seed;
    sequence_.worker_slots = seed % 3 == 0 ? 3 : 2;
    alive_.assign(sequence_.worker_slots, true);
    for (int slot = 0; slot < sequence_.worker_slots; ++slot) list_.emplace_back(slot, 1);
  }

  // The spot, a tree and a short solve, then `lines` random steps; then, when they
  // held none, a worker restarted with a setting of its own and a tree loaded after
  // the workers changed; last, a worker lost and a tree loaded after it.
  DriftSequence Make(int lines) {
    sequence_.random_steps = lines;
    MakeScripts();
    for (const std::string& line : SmallFlopSpot()) {
      if (line.rfind("set_range ", 0) == 0)
        sequence_.short_lines.emplace(line, line.substr(0, line.find(' ', 10)) + " [the small spot's]");
      Single(line);
    }
    Single("build_tree");
    Single("go 2 steps block");
    for (int i = 0; i < lines; ++i) RandomStep();
    if (!restarted_apart_) RestartApart();
    if (!loaded_after_change_) {
      Event(WorkerEvent::kReconnect);
      TreeAfterReconnect(1);
    }
    LoseOneThenLoad();
    return std::move(sequence_);
  }

 private:
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(random_)];
  }
  std::string Pick(std::initializer_list<const char*> items) {
    return Pick(std::vector<std::string>(items.begin(), items.end()));
  }
  bool Chance(double p) { return std::bernoulli_distribution(p)(random_); }

  void Single(const std::string& line, bool asks_figures = false) {
    sequence_.steps.push_back(DriftStep{{line}, 0, asks_figures, false, {}, false, false});
  }
  void Lines(std::vector<std::string> lines) {
    sequence_.steps.push_back(DriftStep{std::move(lines), -1, false, false, {}, false, false});
  }

  // A long line, noted with the short form that reports show.
  std::string Long(std::string line, std::string short_form) {
    sequence_.short_lines.emplace(line, std::move(short_form));
    return line;
  }

  // Weight 1 for every combination of the hand classes, 0.5 for the half classes.
  std::string Range(const char* player, const std::vector<std::string>& full,
                    const std::vector<std::string>& half = {}) {
    std::string line = std::string("set_range ") + player;
    const std::string_view order = cards::hand_order;
    for (size_t at = 0; at + 4 <= order.size(); at += 5) {
      const std::string hand_class = HandClassOf(order.substr(at, 4));
      const auto in = [&](const std::vector<std::string>& classes) {
        return std::find(classes.begin(), classes.end(), hand_class) != classes.end();
      };
      line += in(full) ? " 1" : in(half) ? " 0.5" : " 0";
    }
    std::string classes;
    for (const std::string& hand_class : full) classes += " " + hand_class;
    for (const std::string& hand_class : half) classes += " " + hand_class + ":0.5";
    return Long(line, std::string("set_range ") + player + " [" + classes + " ]");
  }

  // One row of 1326 strategy values (or a malformed one).
  std::string StrategyLine() {
    const std::string head =
        "set_strategy " + Pick({"r:0", "r:0:c", "r:0:c:c:Qh", "r:0:c:c:2c"}) + " " + Pick({"0", "0", "1", "7"});
    const std::string value = Pick({"1", "0.25", "0"});
    std::string row;
    for (int i = 1; i < cards::kComboCount; ++i) row += " " + value;
    switch (std::uniform_int_distribution<int>(0, 5)(random_)) {
      case 0:
        return head + " 1 0 1";  // too few values
      case 1:
        return Long(head + row + " -1", head + " [1325 x " + value + ", -1]");  // a negative value
      default:
        return Long(head + row + " " + value, head + " [1326 x " + value + "]");
    }
  }

  // A line that changes the spot, the tree, its edits or the solver's settings, or
  // fails to.
  std::string EditLine() {
    static const std::vector<std::string> kLines = {
        "0 0 0 0 0 0", "0 0 0 0 0 50 50", "0 0 0 50 50 50 50", "0 50 50 50 50 50 50", "0 0 100 200 200",
        "200 200",     "0 0 30 30",       "0 100 100",         "0 50 150 150",        "0 -5",
        "7 7 7"};
    switch (std::uniform_int_distribution<int>(0, 14)(random_)) {
      case 0:
        return "set_pot 0 0 " + Pick({"60", "100", "140", "-10", "abc"});
      case 1:
        return "add_line " + Pick(kLines);
      case 2:
        return "remove_line " + Pick(kLines);
      case 3:
        switch (std::uniform_int_distribution<int>(0, 4)(random_)) {
          case 0:
            return Range("OOP", {"AA", "KK", "QQ", "76s", "AKo"});
          case 1:
            return Range("OOP", {"AA", "JJ", "T9s", "98s"}, {"KQo"});
          case 2:
            return Range("IP", {"JJ", "33", "AKs", "T9s", "KQs"});
          case 3:
            return Range("IP", {"QQ", "TT", "87s"}, {"AQs"});
          default:
            return Range("IP", {});  // an empty range
        }
      case 4:
        return "set_board " + Pick({"Td 9d 6h", "Td 9d 6h", "Kc 8s 3d", "Ah 7c 2s", "Td 9d Zz", "Td Td 6h"});
      case 5:
        return "set_isomorphism " + Pick({"1 1", "0 0", "1 0"});
      case 6:
        return "build_tree";
      case 7:
        return "set_rake " + Pick({"0.05 3", "0 0", "0.1 10", "1.5 3", "0.05 -1"});
      case 8:
        return "set_ev_boost " + Pick({"r:0 0.2", "r:0:c -0.3", "r:0:c:c:Qh 0.1", "r:0 0", "r:0 2", "r:0:zz 0.1"});
      case 9:
        return Pick({"lock_node ", "unlock_node "}) + Pick({"r:0", "r:0:c", "r:0:c:c:Qh", "r:9"});
      case 10:
      case 11:
        return StrategyLine();
      case 12:
        return "set_accuracy " + Pick({"0", "1000", "0.5 fraction", "-1"});
      default:
        return "set_compression " + Pick({"auto", "none", "low", "medium", "high", "max", "fast", "ultra"});
    }
  }

  // A line that sets a variable or uses one. `cmd` and `s` name commands given
  // fitting words; `go` only ever comes with "steps block".
  std::string VariableLine() {
    switch (std::uniform_int_distribution<int>(0, 9)(random_)) {
      case 0:
        return "set_value a $b";
      case 1:
        return "set_value b $c";
      case 2:
        return "set_value c " + Pick({"80", "120", "$a", "load_script", "x"});
      case 3:
        return "set_value p " + Pick({"70", "130", "abc"});
      case 4:
        return "set_pot 0 0 " + Pick({"$p", "$a", "$b", "$nothere", "$solver_iterations"});
      case 5:
        return "set_value cmd " + Pick({"set_pot", "calc_results", "frobnicate", "$a"});
      case 6:
        return "$cmd 0 0 90";
      case 7:
        return "set_value s " + Pick({"load_script", "echo", "$nothere"});
      case 8:
        return "set_value " + Pick({"k 1", "k 3", "k x", "g go", "g echo", "path r:0", "path r:0:c:c:Qh", "path r:9",
                                    "run calc_results", "run show_probs", "run frobnicate"});
      default:
        return "$s " + Pick({"s1.txt", "s2.txt", "nothere.txt"});
    }
  }

  // A line no process runs: no such command, or a wrong word count.
  std::string FailingLine() {
    return Pick({"frobnicate 1 2", "set_pots 0 0 100", "lock_node", "set_isomorphism 1", "set_pot 0 0", "set_rake 0.05",
                 "show_probs", "calc_results now", "add_line"});
  }

  // A line of the console, whose effect stays in its own process.
  std::string ConsoleLine() {
    return Pick({"echo drift check", "set_end_string END", "set_end_string ERROR", "set_end_string END_ERROR",
                 "set_threads 1", "set_threads 2", "sleep 1"});
  }

  std::string InnerLine() {
    const int kind = std::uniform_int_distribution<int>(0, 9)(random_);
    if (kind < 5) return EditLine();
    if (kind < 7) return VariableLine();
    if (kind < 9) return FailingLine();
    return ConsoleLine();
  }

  std::vector<std::string> InnerLines(int most) {
    std::vector<std::string> lines;
    for (int i = std::uniform_int_distribution<int>(1, most)(random_); i > 0; --i) lines.push_back(InnerLine());
    return lines;
  }

  // if_match (matching or not, or a bad pattern) or skip_if_done (taken or not)
  // around a few lines, closed.
  std::vector<std::string> Block() {
    std::vector<std::string> lines;
    const bool if_match = Chance(0.5);
    if (if_match)
      lines.push_back("if_match " + Pick({"abc abc", "abc xyz", "$p ^1", "$solver_iterations ^[0-9]*[05]$", "abc ("}));
    else
      lines.push_back(std::string("skip_if_done ") + (Chance(0.5) ? kDriftDoneFile : "missing") + " L");
    for (std::string& line : InnerLines(3)) lines.push_back(std::move(line));
    if (Chance(0.3)) lines.push_back("load_script " + Pick({"s1.txt", "s2.txt"}));
    lines.push_back(if_match ? "end_if" : "LABEL: L");
    return lines;
  }

  // s1.txt plain lines and a block, s2.txt loads s1.txt, s3.txt loads s2.txt.
  void MakeScripts() {
    for (int script = 1; script <= 3; ++script) {
      std::vector<std::string> lines = InnerLines(4);
      if (Chance(0.5)) {
        std::vector<std::string> block = Block();
        lines.insert(lines.end(), block.begin(), block.end());
      }
      if (script > 1)
        lines.insert(lines.begin() + static_cast<long>(lines.size() / 2),
                     "load_script s" + std::to_string(script - 1) + ".txt");
      // Blocks in scripts load only the scripts below them.
      for (std::string& line : lines)
        if (line.rfind("load_script s", 0) == 0 && line[13] - '0' >= script)
          line = script > 1 ? "load_script s" + std::to_string(script - 1) + ".txt" : "echo no script";
      std::string text;
      for (const std::string& line : lines) text += line + "\n";
      sequence_.files.emplace_back("s" + std::to_string(script) + ".txt", text);
    }
    sequence_.files.emplace_back(kDriftDoneFile, "");
  }

  std::string FigureLine() {
    return Pick({"calc_results", "calc_results", "show_probs r:0", "show_probs r:0:c", "show_probs r:0:c:c:Qh",
                 "show_probs $path", "$run", "$run r:0"});
  }

  // --- Changes of the workers ---

  std::vector<int> AliveSlots() const {
    std::vector<int> slots;
    for (int slot = 0; slot < static_cast<int>(alive_.size()); ++slot)
      if (alive_[slot]) slots.push_back(slot);
    return slots;
  }

  // Some of the slots (most often all), each with a weight of 1 to 3.
  std::vector<std::pair<int, int>> SomeWorkers(std::vector<int> slots) {
    if (slots.size() > 1 && Chance(0.3)) slots.erase(slots.begin() + static_cast<long>(Below(slots.size())));
    std::vector<std::pair<int, int>> workers;
    for (int slot : slots) workers.emplace_back(slot, std::uniform_int_distribution<int>(1, 3)(random_));
    return workers;
  }

  size_t Below(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random_); }

  // The event step; kinds that need a live worker restart one when none is left. A
  // restart is of `slot`, or of any slot when it is -1.
  void Event(WorkerEvent::Kind kind, int slot = -1) {
    WorkerEvent event;
    if (AliveSlots().empty() && kind != WorkerEvent::kRestart && kind != WorkerEvent::kRestartApart)
      kind = WorkerEvent::kRestart;
    event.kind = kind;
    const bool restart = kind == WorkerEvent::kRestart || kind == WorkerEvent::kRestartApart;
    switch (kind) {
      case WorkerEvent::kLose:
        event.slot = AliveSlots()[Below(AliveSlots().size())];
        alive_[event.slot] = false;
        break;
      case WorkerEvent::kRestart:
      case WorkerEvent::kRestartApart:
        event.slot = slot >= 0 ? slot : static_cast<int>(Below(alive_.size()));
        alive_[event.slot] = true;
        // A setting that no line of the sequences changes, so that the master never
        // sends it: the worker keeps it from one master to the next.
        if (kind == WorkerEvent::kRestartApart)
          event.lines = {Pick({"set_precision 1", "set_precision -1", "enable_river_strategy 0"})};
        break;
      case WorkerEvent::kOtherMaster: {
        event.other_workers = SomeWorkers(AliveSlots());
        std::vector<std::string> spot = Chance(0.5) ? DeepFlopSpot() : SmallFlopSpot();
        spot.push_back("set_pot 0 0 " + Pick({"80", "100", "120"}));
        if (Chance(0.3)) spot.push_back("set_isomorphism 0 0");
        spot.push_back(Chance(0.5) ? "build_tree" : "load_tree " + Pick({"t1.tree", "t2.tree"}));
        spot.push_back("go 2 steps block");
        event.lines = std::move(spot);
        break;
      }
      default:
        break;
    }
    if (kind != WorkerEvent::kLose) {
      std::vector<int> slots = AliveSlots();
      if (restart) slots.erase(std::find(slots.begin(), slots.end(), event.slot));
      event.workers = SomeWorkers(slots);
      // The restarted worker is always among them.
      if (restart)
        event.workers.insert(event.workers.begin() + static_cast<long>(Below(event.workers.size() + 1)),
                             {event.slot, std::uniform_int_distribution<int>(1, 3)(random_)});
      list_ = event.workers;
    }
    sequence_.steps.push_back(DriftStep{{}, -1, false, false, std::move(event), false, false});
  }

  // Every setting the random lines change that a worker keeps from one tree to the
  // next, as a new worker has it, and the small spot: what a worker whose master
  // left lacks (it went back to its start-up state).
  void SpotAgain() {
    std::vector<std::string> lines = SmallFlopSpot();
    for (const char* line : {"set_isomorphism 1 0", "set_compression auto", "set_accuracy 0"}) lines.push_back(line);
    Lines(std::move(lines));
    sequence_.steps.back().resets_spot = true;
  }

  // A tree built or loaded (`how`: 0 build, 1 and 2 a file, -1 any), solved on and
  // asked for its figures.
  void TreeAfterChange(int how = -1) {
    if (how < 0) how = std::uniform_int_distribution<int>(0, 2)(random_);
    Single(how == 0 ? "build_tree" : how == 1 ? "load_tree t1.tree" : "load_tree t2.tree");
    if (Chance(0.5)) Single("calc_results", true);
    Single(Pick({"go 1 steps block", "go 3 steps block", "go 5 steps block"}), true);
    Single(Pick({"calc_results", "show_probs r:0:c:c:Qh", "show_probs r:0:c"}), true);
    loaded_after_change_ = loaded_after_change_ || how > 0;
  }

  // After an event that connected again, whose workers hold their start-up state: the
  // spot's lines before a build, and now and then before a load (which carries its
  // spot, but not the settings later builds read); then TreeAfterChange.
  void TreeAfterReconnect(int how = -1) {
    if (how < 0) how = std::uniform_int_distribution<int>(0, 2)(random_);
    if (how == 0 || Chance(0.5)) SpotAgain();
    TreeAfterChange(how);
  }

  // A worker restarted with a setting of its own (--cmd) that the master cannot
  // see: the master connects again with it, sends the spot's lines, builds and
  // solves, and must tell that worker apart before it prints figures. The setting
  // stays through the spot's lines and every later master, so the slot is then
  // restarted with the others' command line, and given the spot and a tree.
  //
  // Before workers went back to their start-up state when their master left, a line
  // sent to one worker alone between two connections put it out of step; now the
  // next connection puts such a line back, and a plain client cannot reach a worker
  // while its master is connected (a server serves one client at a time). A start-up
  // setting is what remains.
  void RestartApart() {
    Event(WorkerEvent::kRestartApart);
    const int slot = sequence_.steps.back().event.slot;
    SpotAgain();
    sequence_.steps.back().checks_change = true;
    for (const char* line : {"build_tree", "go 2 steps block", "calc_results"}) {
      Single(line, std::string(line) != "build_tree");
      sequence_.steps.back().checks_change = true;
    }
    restarted_apart_ = true;
    Event(WorkerEvent::kRestart, slot);
    TreeAfterReconnect();
  }

  // A restart of the dead slot, or a reconnect when it is -1, with every live worker
  // (weights 1 to 3) in the master's list.
  void ConnectAll(int dead_slot) {
    WorkerEvent event;
    event.kind = dead_slot < 0 ? WorkerEvent::kReconnect : WorkerEvent::kRestart;
    event.slot = dead_slot;
    if (dead_slot >= 0) alive_[dead_slot] = true;
    for (int slot : AliveSlots()) event.workers.emplace_back(slot, std::uniform_int_distribution<int>(1, 3)(random_));
    list_ = event.workers;
    sequence_.steps.push_back(DriftStep{{}, -1, false, false, std::move(event), false, false});
  }

  // Workers that hold a tree dealt among two or three lose one: those left have
  // another count of workers, and some another index. The tree loaded next must
  // give them the subgames of the new deal, whatever the tree before held.
  void LoseOneThenLoad() {
    bool restarted = false;
    for (int slot = 0; slot < static_cast<int>(alive_.size()) && AliveSlots().size() < 2; ++slot) {
      if (alive_[slot]) continue;
      ConnectAll(slot);
      restarted = true;
    }
    if (!restarted) ConnectAll(-1);
    SpotAgain();
    Single("load_tree t1.tree");
    Single("go 2 steps block", true);
    Event(WorkerEvent::kLose);
    // A request that reaches every worker shows the loss; the load drops the worker.
    Single("calc_results", true);
    Single("load_tree t1.tree");
    Single("go 3 steps block", true);
    Single("calc_results", true);
    Single("show_probs r:0:c:c:Qh", true);
  }

  void WorkerEventStep() {
    const int kind = std::uniform_int_distribution<int>(0, 99)(random_);
    if (kind < 15) {
      RestartApart();
      return;
    }
    const WorkerEvent::Kind event = kind < 45   ? WorkerEvent::kReconnect
                                    : kind < 65 ? WorkerEvent::kLose
                                    : kind < 82 ? WorkerEvent::kRestart
                                                : WorkerEvent::kOtherMaster;
    Event(event);
    // A lost worker is noticed at the master's next line that reaches it, if any.
    // (With none left alive the event was a restart.)
    if (sequence_.steps.back().event.kind == WorkerEvent::kLose) {
      if (!Chance(0.4)) TreeAfterChange();
      return;
    }
    TreeAfterReconnect();
  }

  void RandomStep() {
    if (Chance(0.12)) {
      WorkerEventStep();
      return;
    }
    const int kind = std::uniform_int_distribution<int>(0, 99)(random_);
    if (kind < 24) {
      Single(FigureLine(), true);
    } else if (kind < 38) {
      Single(Pick({"go 1 steps block", "go 2 steps block", "go 3 steps block", "go 5 steps block", "go $k steps block",
                   "$g 2 steps block"}),
             true);  // a solve's report prints figures
    } else if (kind < 46) {
      Single("build_tree");
    } else if (kind < 68) {
      Single(EditLine());
    } else if (kind < 75) {
      Single(VariableLine());
    } else if (kind < 78) {
      // A chain that the master expands no further than its second round: a $name is
      // left when the chain is longer.
      Lines({"set_value a $b", "set_value b $c", "set_value c " + Pick({"120", "$a", "load_script"}),
             "set_pot 0 0 " + Pick({"$a", "$b", "$c"})});
    } else if (kind < 82) {
      Single(FailingLine());
    } else if (kind < 87) {
      Lines(Block());
    } else if (kind < 91) {
      Single("load_script " + Pick({"s1.txt", "s2.txt", "s3.txt", "nothere.txt"}));
    } else if (kind < 96) {
      Single(ConsoleLine());
    } else {
      sequence_.steps.push_back(DriftStep{
          {"stdoutredi " + std::string(kDriftOutputFile), FigureLine(), "stdoutback"}, 1, true, true, {}, false, false});
    }
  }

  std::mt19937 random_;
  DriftSequence sequence_;
  std::vector<bool> alive_;                  // by slot: whether a worker runs there
  std::vector<std::pair<int, int>> list_;    // the master's workers as last connected (slot, weight)
  bool restarted_apart_ = false;
  bool loaded_after_change_ = false;
};

}  // namespace skarvel::testing
