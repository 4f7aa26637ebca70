// A master with two or three workers, all in the master's working directory, gives
// one process's figures for random sequences of lines and changes of its workers
// (drift_sequence.h), or an error line and no figures: whatever the lines do and
// however the workers change (connected again with other weights, lost, restarted,
// used by another master in between), the workers hold the master's spot and the
// subgames they are dealt, or are told apart before their numbers are used. A worker
// whose master leaves goes back to its start-up state, and the sequences give the
// spot's lines again. A worker that the test restarts with a setting of its own on
// its command line must be named before the master prints figures. The tolerances: drift_figures.h; figures further apart
// a few iterations into a solve are compared again once both programs have solved
// on (SolveOnAndCompare).
//
// Every sequence ends on a worker lost while the others hold a tree of the old deal,
// and a tree loaded after it (DriftGenerator::LoseOneThenLoad): a load that dealt the
// tree as the one before, or by the old list, fails each run. CI runs a few short
// sequences. By hand, raise the count or fix the seed, e.g.
//   SKARVEL_DRIFT_SEQUENCES=60 SKARVEL_DRIFT_SEED=1000 SKARVEL_DRIFT_LINES=80
//   build/tests/unit_tests --gtest_filter='*WorkerDrift*'     (on one line)
// runs sequences of 80 random steps from seeds 1000 to 1059 (defaults: 3 sequences
// from seed 1, of 40 steps) and prints for each what was compared, the widest
// differences within the tolerances and every line of the master about a worker
// other than a worker's error on a line the master failed too. A failure names its
// seed and lists the sequence up to the step whose outputs differ, with both. The
// run fails unless its sequences compared figures on a tree made after the workers
// changed and on one loaded after a worker was lost, and saw a worker restarted
// with a setting of its own told apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/distributed/spot_digest.h"
#include "unit/net/drift_figures.h"
#include "unit/net/drift_sequence.h"
#include "unit/net/drift_tree_files.h"
#include "unit/net/process_support.h"
#include "unit/net/spot_support.h"

namespace skarvel::testing {
namespace {

using Master = MasterProcess;

inline const std::string kFiguresDiffer = "figures differ: ";
// Enough iterations of the small spot that the 16-bit reaches no longer tip a
// strategy: the figures then agree within the tolerances.
constexpr int kStepsToSolveOn = 60;

int EnvironmentNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// The tree files of the sequences, written once in this process.
const std::vector<std::pair<std::string, std::vector<uint8_t>>>& TreeFiles() {
  static const auto files = [] {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> all;
    for (const DriftTreeFile& file : DriftTreeFiles())
      all.emplace_back(file.name, SolvedTreeFile(file.lines, file.steps));
    return all;
  }();
  return files;
}

bool PutTreeFiles(const std::string& dir) {
  for (const auto& [name, bytes] : TreeFiles()) {
    if (bytes.empty()) return false;
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  return true;
}

// A master with workers in its directory, and one process alone in another. The
// workers outlive a master's connection (no --exit), so that the master may connect
// to them again, and another master in between.
struct Programs {
  Programs(const std::string& path, int slots) : program(path), master(path), alone(path) {
    std::vector<std::pair<int, int>> all;
    for (int slot = 0; slot < slots; ++slot) {
      workers.push_back(StartWorkerHere());
      if (!workers.back()) return;
      all.emplace_back(slot, 1);
    }
    connected = master.Run(ConnectLine(all)) == "connect_to_workers ok!\n";
    for (Master* process : {&master, &alone}) process->Run("set_threads 2");
  }
  // `own_lines` go on its command line after the thread count.
  std::unique_ptr<ServerProcess> StartWorkerHere(const std::vector<std::string>& own_lines = {}) const {
    std::vector<std::string> options = {"--cmd", "set_threads 1"};
    for (const std::string& line : own_lines) options.insert(options.end(), {"--cmd", line});
    return StartServer(program, options, {}, master.dir().path());
  }
  std::string ConnectLine(const std::vector<std::pair<int, int>>& list) const {
    std::string line = "connect_to_workers";
    for (const auto& [slot, weight] : list) line += " " + workers[slot]->Name() + " " + std::to_string(weight);
    return line;
  }
  std::string program;
  Master master;
  Master alone;
  std::vector<std::unique_ptr<ServerProcess>> workers;  // by slot; null once killed
  // Where the master connects while its workers serve another client.
  std::unique_ptr<ServerProcess> spare;
  bool connected = false;
};

// What the test knows of the master's workers.
struct WorkerView {
  std::set<std::string> connected;  // as the master last connected them, less those it dropped
  std::set<std::string> killed;     // every worker the test killed
  // Workers that may hold another spot than the master: back in their start-up state
  // after a master left (every change but a loss), or left out of its list for a
  // while (they missed lines). The master may drop them as out of step. The spot's lines again
  // put those it has back on its spot; a load puts them on the spot of its tree,
  // but for the settings that later builds read (isomorphism, compression), which
  // may still differ on those in settings_may_differ.
  std::set<std::string> may_differ;
  std::set<std::string> settings_may_differ;
  // Workers started with a setting the master never sends: they differ from it for
  // as long as they run.
  std::set<std::string> apart;
  std::string changed;              // a worker restarted apart, until it is named
  bool changed_since_tree = false;  // the master's workers changed since its last tree was made
  bool tree_after_change = false;   // its tree was made after they changed, with workers
  bool lost_since_tree = false;     // a worker was lost since the master's last tree was made
  bool tree_after_loss = false;     // its tree was loaded after a worker was lost, with workers

  void MayDiffer(const std::string& worker, bool in_settings) {
    may_differ.insert(worker);
    if (in_settings) settings_may_differ.insert(worker);
  }
};

// The worker a line of the master names ("worker 127.0.0.1:4000: ERROR: ...",
// "ERROR: go worker 127.0.0.1:4000 failed: ..."); empty when none.
std::string NamedWorker(const std::string& line) {
  const size_t at = line.find("worker ");
  if (at == std::string::npos) return {};
  std::string name = line.substr(at + 7, line.find(' ', at + 7) - (at + 7));
  if (!name.empty() && name.back() == ':') name.pop_back();
  return name;
}

struct StepOutput {
  std::string console;
  std::string file;  // what the step redirected to kDriftOutputFile
  std::string All() const { return console + file; }
};

// The step's lines, all but the last typed and the last run: its output is read up
// to the marker that Run sends after it.
StepOutput RunLines(Master& program, const std::vector<std::string>& lines, bool redirected) {
  StepOutput output;
  if (lines.empty()) return output;
  const std::string file = program.dir().File(kDriftOutputFile);
  std::filesystem::remove(file);
  for (size_t i = 0; i + 1 < lines.size(); ++i) program.Type(lines[i]);
  output.console = program.Run(lines.back());
  if (redirected) output.file = FileText(file);
  return output;
}

// What a sequence showed, for the report of a run.
struct Tally {
  int events = 0;                    // changes of the workers
  int compared = 0;                  // requests whose figures agreed
  int compared_after_change = 0;     // ... on a tree made after the workers changed
  int compared_after_loss = 0;       // ... on a tree loaded after a worker was lost
  int out_of_step = 0;               // workers the master told out of step and dropped
  int changed_named = 0;             // workers restarted with a setting of their own that it named
  int changed_untested = 0;          // ... whose change no request met (no tree to solve)
  int error_instead = 0;             // requests the master answered with an error line alone
  int refused = 0;                   // lines only the master refused (one process left them out)
  int lagging = 0;                   // steps run while the master's solve lagged one process's
  int converged = 0;                 // answers apart early in a solve that agreed after solving on
  int shared_errors = 0;             // workers' error lines on lines the master failed too
  std::vector<std::string> notices;  // the master's other lines about workers, by step
  Spread spread;

  void Add(const Tally& other) {
    events += other.events;
    compared += other.compared;
    compared_after_change += other.compared_after_change;
    compared_after_loss += other.compared_after_loss;
    out_of_step += other.out_of_step;
    changed_named += other.changed_named;
    changed_untested += other.changed_untested;
    spread.Add(other.spread);
  }
};

class WorkerDriftTest : public ::testing::TestWithParam<std::string> {
 protected:
  // Runs the sequence on both; false after the first step whose outputs differ
  // beyond what is allowed, which fails the test with the sequence.
  bool RunSequence(const DriftSequence& sequence, Tally& tally) {
    Programs programs(GetParam(), sequence.worker_slots);
    if (!programs.connected) {
      ADD_FAILURE() << "workers did not start or connect";
      return false;
    }
    for (const Master* process : {&programs.master, &programs.alone}) {
      for (const auto& [name, text] : sequence.files) std::ofstream(process->dir().File(name)) << text;
      if (!PutTreeFiles(process->dir().path())) {
        ADD_FAILURE() << "no tree files";
        return false;
      }
    }
    WorkerView view;
    for (const auto& worker : programs.workers) view.connected.insert(worker->Name());
    // A solve that failed on a worker leaves the master behind one process's
    // iterations, after an error line, until the tree is built again.
    bool lagging = false;
    for (size_t i = 0; i < sequence.steps.size(); ++i) {
      const DriftStep& step = sequence.steps[i];
      if (!step.checks_change && !view.changed.empty()) {
        ++tally.changed_untested;
        view.changed.clear();
      }
      StepOutput master;
      if (step.event.kind != WorkerEvent::kNone) {
        ++tally.events;
        if (const std::string trouble = MakeEvent(programs, step.event, view, master.console); !trouble.empty()) {
          ADD_FAILURE() << trouble << "\n" << DescribeSequence(sequence, i) << "-- master:\n" << master.All();
          return false;
        }
      }
      const StepOutput lines = RunLines(programs.master, step.lines, step.redirected);
      master.console += lines.console;
      master.file = lines.file;
      // A line that the master alone refused changed nothing there: one process
      // leaves it out too, so that the two stay on the same spot.
      std::vector<std::string> alone_lines = step.lines;
      const bool refused = step.refusable >= 0 && IsMasterOnlyRefusal(master.All());
      if (refused) {
        alone_lines.erase(alone_lines.begin() + step.refusable);
        ++tally.refused;
      }
      const StepOutput alone = RunLines(programs.alone, alone_lines, step.redirected);
      std::string failure = CheckChangedWorker(step, master.All(), view, tally);
      if (failure.empty()) failure = Judge(step, master, alone, refused, lagging, view, tally, i + 1);
      NoteSpotLines(step, MadeTree(step, master.All(), alone.All()), view);
      if (failure.rfind(kFiguresDiffer, 0) == 0) {
        const std::string again = SolveOnAndCompare(programs, step, view, lagging, tally);
        if (again.empty()) {
          ++tally.converged;
          continue;
        }
        failure += "; after solving on: " + again;
      }
      if (!failure.empty()) {
        ADD_FAILURE() << failure << "\n"
                      << DescribeSequence(sequence, i) << "-- master:\n"
                      << master.All() << "-- one process:\n"
                      << alone.All();
        return false;
      }
    }
    return true;
  }

  // Makes the change of the workers; what the master printed goes to `output`.
  // Empty, or what went wrong on the test's side.
  static std::string MakeEvent(Programs& programs, const WorkerEvent& event, WorkerView& view, std::string& output) {
    const auto kill = [&](int slot) {
      if (std::unique_ptr<ServerProcess>& worker = programs.workers[slot]) {
        view.killed.insert(worker->Name());
        view.apart.erase(worker->Name());
        worker->process.Kill();
        worker.reset();
      }
    };
    // The master leaves its workers for a spare server, so that another client can
    // reach them (a server serves one at a time).
    const auto leave_workers = [&]() -> std::string {
      if (!programs.spare) programs.spare = StartServer(programs.program, {"--cmd", "set_threads 1"});
      if (!programs.spare) return "the spare server did not start";
      output += programs.master.Run("connect_to_workers " + programs.spare->Name() + " 1");
      return {};
    };
    view.changed_since_tree = true;
    const bool restart = event.kind == WorkerEvent::kRestart || event.kind == WorkerEvent::kRestartApart;
    // The lists name live workers only (a restarted one is started below).
    for (const auto* list : {&event.workers, &event.other_workers})
      for (const auto& [slot, weight] : *list)
        if (!programs.workers[slot] && !(restart && slot == event.slot))
          return "the sequence names a worker that was killed";
    switch (event.kind) {
      case WorkerEvent::kLose:
        kill(event.slot);
        view.lost_since_tree = true;
        return {};
      case WorkerEvent::kRestart:
      case WorkerEvent::kRestartApart:
        kill(event.slot);
        programs.workers[event.slot] = programs.StartWorkerHere(event.lines);
        if (!programs.workers[event.slot]) return "the restarted worker did not start";
        if (event.kind == WorkerEvent::kRestartApart) {
          view.changed = programs.workers[event.slot]->Name();
          view.apart.insert(view.changed);
        }
        break;
      case WorkerEvent::kOtherMaster: {
        if (std::string trouble = leave_workers(); !trouble.empty()) return trouble;
        Master other(programs.program);
        if (!PutTreeFiles(other.dir().path())) return "no tree files";
        other.Run("set_threads 1");
        const std::string connect = other.Run(programs.ConnectLine(event.other_workers));
        if (connect != "connect_to_workers ok!\n") return "the other master did not connect: " + connect;
        for (const std::string& line : event.lines) other.Run(line);
        if (!other.Quit()) return "the other master did not end";
        for (const auto& [slot, weight] : event.other_workers) {
          const bool settings = std::any_of(event.lines.begin(), event.lines.end(), [](const std::string& line) {
            return line.rfind("set_isomorphism", 0) == 0 || line.rfind("set_compression", 0) == 0;
          });
          view.MayDiffer(programs.workers[slot]->Name(), settings);
        }
        break;
      }
      default:
        break;
    }
    output += programs.master.Run(programs.ConnectLine(event.workers));
    view.connected.clear();
    for (const auto& [slot, weight] : event.workers) view.connected.insert(programs.workers[slot]->Name());
    // The master left every worker (connect_to_workers closes the old connections):
    // each went back to its start-up state, and those left out miss the master's
    // lines from now on.
    for (const auto& worker : programs.workers)
      if (worker) view.MayDiffer(worker->Name(), true);
    return {};
  }

  // After a worker was restarted with a setting of its own, the master must name
  // that worker before it prints figures: its numbers are of another spot.
  static std::string CheckChangedWorker(const DriftStep& step, const std::string& master, WorkerView& view,
                                        Tally& tally) {
    if (!step.checks_change || view.changed.empty()) return {};
    for (const std::string& notice : WorkerNotices(master)) {
      if (NamedWorker(notice) != view.changed) continue;
      ++tally.changed_named;
      view.changed.clear();
      return {};
    }
    if (ParseAnswers(master).empty()) return {};
    return "figures while worker " + view.changed + ", started with a setting of its own, was not named";
  }

  // Early in a solve a strategy tips one way or the other with the least change of
  // a regret, and the 16-bit reaches make such changes: at some spots the figures
  // of a few iterations lie further apart than the tolerances. Both programs then
  // solve on until the tips no longer show; a worker that holds another spot (pot,
  // rake, tree, lock, boost) stays apart. Empty when they agree then.
  // A worker the test changed (killed, restarted, left out...) may go in the solve:
  // the master is then behind one process, as after a failed solve.
  static std::string SolveOnAndCompare(Programs& programs, const DriftStep& step, const WorkerView& view,
                                       bool& lagging, Tally& tally) {
    // The solve's own reports come as time passes, so that their count differs: only
    // the requests after it are compared.
    const std::vector<std::string> solve = {"set_accuracy 0", "go " + std::to_string(kStepsToSolveOn) + " steps block"};
    std::vector<std::string> requests = {"calc_results", "show_probs r:0", "show_probs r:0:c"};
    const std::string& request = step.lines[step.refusable >= 0 ? step.refusable : step.lines.size() - 1];
    if (step.asks_figures && request.rfind("go ", 0) != 0 && request.rfind("$g ", 0) != 0) requests.push_back(request);
    const std::string master_solve = RunLines(programs.master, solve, false).All();
    const std::string alone_solve = RunLines(programs.alone, solve, false).All();
    const std::string master = RunLines(programs.master, requests, false).All();
    const std::string alone = RunLines(programs.alone, requests, false).All();
    bool dropped = false;
    for (const std::string& notice : WorkerNotices(master_solve + master)) {
      if (!MayDrop(notice, view)) return "the master told of a worker: " + notice;
      dropped = true;
    }
    if (dropped) {
      lagging = true;
      return {};
    }
    if (CountOwnErrorLines(master_solve + master) != CountOwnErrorLines(alone_solve + alone))
      return "the master and one process fail different lines";
    const std::vector<Answer> alone_answers = ParseAnswers(alone);
    std::string difference = alone_answers.empty()
                                 ? "no figures to compare"
                                 : CompareAnswers(alone_answers, ParseAnswers(master), tally.spread);
    if (!difference.empty())
      difference += "\n-- master, solving on:\n" + master_solve + master + "-- one process, solving on:\n" +
                    alone_solve + alone;
    return difference;
  }

  // "build_tree" or "load_tree" when the step is that line alone and it made a tree
  // in both programs; else empty.
  static std::string MadeTree(const DriftStep& step, const std::string& master, const std::string& alone) {
    if (step.lines.size() != 1) return {};
    const std::string command = step.lines[0].substr(0, step.lines[0].find(' '));
    if (command != "build_tree" && command != "load_tree") return {};
    const std::string ok = command + " ok!";
    return master.find(ok) != std::string::npos && alone.find(ok) != std::string::npos ? command : "";
  }

  // What the step's lines did to the spots the master's workers may hold.
  static void NoteSpotLines(const DriftStep& step, const std::string& made_tree, WorkerView& view) {
    if (step.resets_spot) {
      for (const std::string& worker : view.connected) {
        view.may_differ.erase(worker);
        view.settings_may_differ.erase(worker);
      }
      return;
    }
    if (made_tree == "load_tree") {
      for (const std::string& worker : view.connected) view.may_differ.erase(worker);
      return;
    }
    // A tree built (in a script too) reads the settings that may differ.
    const bool may_build = std::any_of(step.lines.begin(), step.lines.end(), [](const std::string& line) {
      return line.find("build_tree") != std::string::npos || line.find("load_script") != std::string::npos ||
             line.rfind("$", 0) == 0;
    });
    if (may_build)
      for (const std::string& worker : view.connected)
        if (view.settings_may_differ.count(worker) != 0) view.may_differ.insert(worker);
  }

  // Whether the master's line about a worker is one it may print: the loss of a
  // worker the test killed, or the drop of one that may hold another spot or always
  // does.
  static bool MayDrop(const std::string& notice, const WorkerView& view) {
    const std::string worker = NamedWorker(notice);
    const bool lost =
        notice.find(" disconnected") != std::string::npos || notice.find(" does not answer") != std::string::npos;
    return lost ? view.killed.count(worker) != 0
                : view.may_differ.count(worker) != 0 || view.apart.count(worker) != 0;
  }

  // Empty when the master's output may follow one process's; else why not.
  static std::string Judge(const DriftStep& step, const StepOutput& master, const StepOutput& alone, bool refused,
                           bool& lagging, WorkerView& view, Tally& tally, size_t number) {
    const std::string master_text = master.All(), alone_text = alone.All();
    const std::vector<std::string> notices = WorkerNotices(master_text);
    const int master_errors = CountOwnErrorLines(master_text);
    for (const std::string& notice : notices) {
      const std::string worker = NamedWorker(notice);
      const bool lost = notice.find(" disconnected") != std::string::npos ||
                        notice.find(" does not answer") != std::string::npos;
      // Only a worker that the test killed may be lost.
      if (lost && !MayDrop(notice, view)) return "a worker was lost";
      // A worker's error on a line that the master failed as well is as it should be.
      if (notice.rfind("worker ", 0) == 0 && master_errors > 0) {
        ++tally.shared_errors;
        continue;
      }
      tally.notices.push_back("step " + std::to_string(number) + ": " + notice);
      if (notice.rfind("ERROR:", 0) != 0) continue;
      // The master's own lines about a worker tell that it dropped it: only one that
      // was lost or may hold another spot. A worker that holds the master's spot and
      // the subgames of its deal gives numbers, not an error.
      if (!MayDrop(notice, view))
        return "worker " + worker + " was dropped, but it was given every line of the master's spot";
      if (view.connected.erase(worker) != 0) view.changed_since_tree = true;
      view.MayDiffer(worker, true);
      if (notice.find("out of step") != std::string::npos || engine::IsOutOfStepError(notice)) ++tally.out_of_step;
    }
    if (const std::string made = MadeTree(step, master_text, alone_text); !made.empty()) {
      lagging = false;
      view.tree_after_change = view.changed_since_tree && !view.connected.empty();
      view.tree_after_loss = made == "load_tree" && view.lost_since_tree && !view.connected.empty();
      view.changed_since_tree = false;
      view.lost_since_tree = false;
    }
    if (lagging || master_text.find("SOLVER: stopped (error)") != std::string::npos) {
      lagging = true;
      ++tally.lagging;
      return {};
    }
    const std::vector<Answer> master_answers = ParseAnswers(master_text);
    if (refused) return master_answers.empty() ? "" : "figures with a refusal";
    if (master_errors != CountOwnErrorLines(alone_text)) return "the master and one process fail different lines";
    if (notices.empty() && Skeleton(master.file) != Skeleton(alone.file))
      return "the master's redirected output is not one process's";
    const std::string difference = CompareAnswers(ParseAnswers(alone_text), master_answers, tally.spread);
    if (difference.empty()) {
      tally.compared += step.asks_figures;
      if (view.tree_after_change) tally.compared_after_change += step.asks_figures;
      if (view.tree_after_loss) tally.compared_after_loss += step.asks_figures;
      return {};
    }
    // The master may answer with an error line (a worker's, named) and no figures.
    if (!master_answers.empty() || notices.empty()) return kFiguresDiffer + difference;
    ++tally.error_instead;
    return {};
  }
};

TEST_P(WorkerDriftTest, RandomSequencesGiveOneProcessFiguresOrAnError) {
  const int sequences = EnvironmentNumber("SKARVEL_DRIFT_SEQUENCES", 3);
  const int first_seed = EnvironmentNumber("SKARVEL_DRIFT_SEED", 1);
  const int steps = EnvironmentNumber("SKARVEL_DRIFT_LINES", 40);
  Tally total;
  for (int n = 0; n < sequences; ++n) {
    const uint32_t seed = static_cast<uint32_t>(first_seed + n);
    Tally tally;
    const bool agreed = RunSequence(DriftGenerator(seed).Make(steps), tally);
    total.Add(tally);
    std::printf(
        "seed %u: %s; %d answers agreed (%d on trees made after the workers changed, %d on trees loaded after a "
        "worker was lost), %d after solving on, %d "
        "errors instead, %d lines refused by the master alone, %d steps behind a failed solve, %d worker errors on "
        "failed lines; %d changes of the workers, %d workers dropped as out of step, %d of %d restarted with a "
        "setting of their own named; widest: %s\n",
        seed, agreed ? "agreed" : "DIFFERED", tally.compared, tally.compared_after_change, tally.compared_after_loss,
        tally.converged,
        tally.error_instead, tally.refused, tally.lagging, tally.shared_errors, tally.events, tally.out_of_step,
        tally.changed_named, tally.changed_named + tally.changed_untested, tally.spread.Text().c_str());
    for (const std::string& notice : tally.notices) std::printf("  %s\n", notice.c_str());
  }
  std::printf("widest differences within the tolerances: %s\n", total.spread.Text().c_str());
  // The run must reach both outcomes: one process's figures on trees dealt after the
  // workers changed, and workers told apart before their numbers were used.
  EXPECT_GT(total.compared_after_change, 0) << "no figures compared on a tree made after the workers changed";
  EXPECT_GT(total.compared_after_loss, 0) << "no figures compared on a tree loaded after a worker was lost";
  EXPECT_GT(total.changed_named, 0) << "no worker restarted with a setting of its own was named";
  EXPECT_GT(total.out_of_step, 0) << "no worker was dropped as out of step";
}

// The answers to the queries after the small spot with `before` ahead of its tree,
// `after` behind it, then `steps` iterations.
std::vector<Answer> SolvedAnswers(Master& program, const std::vector<std::string>& before,
                                  const std::vector<std::string>& after, int steps) {
  std::vector<std::string> lines = SmallFlopSpot();
  lines.insert(lines.end(), before.begin(), before.end());
  lines.push_back("build_tree");
  lines.insert(lines.end(), after.begin(), after.end());
  lines.push_back("go " + std::to_string(steps) + " steps block");
  for (const std::string& line : lines) program.Run(line);
  std::vector<Answer> answers;
  for (const char* query : {"calc_results", "show_probs r:0", "show_probs r:0:c:c:Qh"})
    for (const Answer& answer : ParseAnswers(program.Run(query))) answers.push_back(answer);
  EXPECT_EQ(answers.size(), 3u);
  return answers;
}

// The tolerances let a master with workers pass and are far narrower than a real
// drift: the same spot with another pot, rake, tree or iteration count lies many
// tolerances away from one process's figures, at the iteration counts the random
// sequences reach.
TEST_P(WorkerDriftTest, TolerancesAreFarNarrowerThanARealDrift) {
  constexpr int kSteps = 4;
  Programs programs(GetParam(), 2);
  ASSERT_TRUE(programs.connected);
  const std::vector<Answer> alone = SolvedAnswers(programs.alone, {}, {}, kSteps);
  Spread spread;
  std::string what;
  EXPECT_LE(Separation(alone, SolvedAnswers(programs.master, {}, {}, kSteps), spread, what), 1) << what;

  struct Drift {
    const char* name;
    std::vector<std::string> before, after;
    int steps;
  };
  const Drift drifts[] = {
      {"another pot", {"set_pot 0 0 90"}, {}, kSteps},
      {"another rake", {}, {"set_rake 0.05 3"}, kSteps},
      {"another tree", {"remove_line 0 0 100 200 200"}, {}, kSteps},
      {"another iteration count", {}, {}, kSteps + 1},
  };
  for (const Drift& drift : drifts) {
    Master drifted(GetParam());
    EXPECT_GE(Separation(alone, SolvedAnswers(drifted, drift.before, drift.after, drift.steps), spread, what), 5)
        << drift.name << ": " << what;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, WorkerDriftTest, ::testing::ValuesIn(RunnablePrograms()),
                         [](const auto& info) { return info.param.substr(info.param.rfind('_') + 1); });

}  // namespace
}  // namespace skarvel::testing
