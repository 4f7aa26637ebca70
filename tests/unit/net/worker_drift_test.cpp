// A master with two workers, all three in the master's working directory, gives one
// process's figures for random sequences of lines (drift_sequence.h), or an error
// line and no figures: whatever the lines do, the workers hold the master's spot or
// are told apart before their numbers are used. The tolerances: drift_figures.h;
// figures further apart a few iterations into a solve are compared again once both
// programs have solved on (SolveOnAndCompare).
//
// CI runs a few short sequences. By hand, raise the count or fix the seed, e.g.
//   SKARVEL_DRIFT_SEQUENCES=60 SKARVEL_DRIFT_SEED=1000 SKARVEL_DRIFT_LINES=80
//   build/tests/unit_tests --gtest_filter='*WorkerDrift*'     (on one line)
// runs sequences of 80 random steps from seeds 1000 to 1059 (defaults: 3 sequences
// from seed 1, of 40 steps) and prints for each what was compared, the widest
// differences within the tolerances and every line of the master about a worker
// other than a worker's error on a line the master failed too. A failure names its
// seed and lists the sequence up to the step whose outputs differ, with both.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "unit/net/drift_figures.h"
#include "unit/net/drift_sequence.h"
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

// A master with two workers in its directory, and one process alone in another.
struct Programs {
  explicit Programs(const std::string& program) : master(program), alone(program) {
    first = StartWorker(program, 1, master.dir().path());
    second = StartWorker(program, 1, master.dir().path());
    if (!first || !second) return;
    connected =
        master.Run("connect_to_workers " + first->Name() + " 1 " + second->Name() + " 1") == "connect_to_workers ok!\n";
    for (Master* process : {&master, &alone}) process->Run("set_threads 2");
  }
  Master master;
  Master alone;
  std::unique_ptr<ServerProcess> first, second;
  bool connected = false;
};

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
  int compared = 0;                  // requests whose figures agreed
  int error_instead = 0;             // requests the master answered with an error line alone
  int refused = 0;                   // lines only the master refused (one process left them out)
  int lagging = 0;                   // steps run while the master's solve lagged one process's
  int converged = 0;                 // answers apart early in a solve that agreed after solving on
  int shared_errors = 0;             // workers' error lines on lines the master failed too
  std::vector<std::string> notices;  // the master's other lines about workers, by step
  Spread spread;
};

class WorkerDriftTest : public ::testing::TestWithParam<std::string> {
 protected:
  // Runs the sequence on both; false after the first step whose outputs differ
  // beyond what is allowed, which fails the test with the sequence.
  bool RunSequence(const DriftSequence& sequence, Tally& tally) {
    Programs programs(GetParam());
    if (!programs.connected) {
      ADD_FAILURE() << "workers did not start or connect";
      return false;
    }
    for (const Master* process : {&programs.master, &programs.alone})
      for (const auto& [name, text] : sequence.files) std::ofstream(process->dir().File(name)) << text;
    // A solve that failed on a worker leaves the master behind one process's
    // iterations, after an error line, until the tree is built again.
    bool lagging = false;
    for (size_t i = 0; i < sequence.steps.size(); ++i) {
      const DriftStep& step = sequence.steps[i];
      const StepOutput master = RunLines(programs.master, step.lines, step.redirected);
      // A line that the master alone refused changed nothing there: one process
      // leaves it out too, so that the two stay on the same spot.
      std::vector<std::string> alone_lines = step.lines;
      const bool refused = step.refusable >= 0 && IsMasterOnlyRefusal(master.All());
      if (refused) {
        alone_lines.erase(alone_lines.begin() + step.refusable);
        ++tally.refused;
      }
      const StepOutput alone = RunLines(programs.alone, alone_lines, step.redirected);
      std::string failure = Judge(step, master, alone, refused, lagging, tally, i + 1);
      if (failure.rfind(kFiguresDiffer, 0) == 0) {
        const std::string again = SolveOnAndCompare(programs, step, tally);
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

  // Early in a solve a strategy tips one way or the other with the least change of
  // a regret, and the 16-bit reaches make such changes: at some spots the figures
  // of a few iterations lie further apart than the tolerances. Both programs then
  // solve on until the tips no longer show; a worker that holds another spot (pot,
  // rake, tree, lock, boost) stays apart. Empty when they agree then.
  static std::string SolveOnAndCompare(Programs& programs, const DriftStep& step, Tally& tally) {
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
    for (const std::string& output : {master_solve, master})
      if (!WorkerNotices(output).empty()) return "the master told of a worker: " + WorkerNotices(output)[0];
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

  // Empty when the master's output may follow one process's; else why not.
  static std::string Judge(const DriftStep& step, const StepOutput& master, const StepOutput& alone, bool refused,
                           bool& lagging, Tally& tally, size_t number) {
    const std::string master_text = master.All(), alone_text = alone.All();
    const std::vector<std::string> notices = WorkerNotices(master_text);
    const int master_errors = CountOwnErrorLines(master_text);
    for (const std::string& notice : notices) {
      if (notice.find(" disconnected") != std::string::npos || notice.find(" does not answer") != std::string::npos)
        return "a worker was lost";
      // A worker's error on a line that the master failed as well is as it should be.
      if (notice.rfind("worker ", 0) == 0 && master_errors > 0)
        ++tally.shared_errors;
      else
        tally.notices.push_back("step " + std::to_string(number) + ": " + notice);
    }
    if (step.lines.size() == 1 && step.lines[0] == "build_tree" &&
        master_text.find("build_tree ok!") != std::string::npos &&
        alone_text.find("build_tree ok!") != std::string::npos)
      lagging = false;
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
  Spread widest;
  for (int n = 0; n < sequences; ++n) {
    const uint32_t seed = static_cast<uint32_t>(first_seed + n);
    Tally tally;
    const bool agreed = RunSequence(DriftGenerator(seed).Make(steps), tally);
    widest.Add(tally.spread);
    std::printf(
        "seed %u: %s; %d answers agreed, %d after solving on, %d errors instead, %d lines refused by the master "
        "alone, %d steps behind a failed solve, %d worker errors on failed lines; widest: %s\n",
        seed, agreed ? "agreed" : "DIFFERED", tally.compared, tally.converged, tally.error_instead, tally.refused,
        tally.lagging,
        tally.shared_errors, tally.spread.Text().c_str());
    for (const std::string& notice : tally.notices) std::printf("  %s\n", notice.c_str());
  }
  std::printf("widest differences within the tolerances: %s\n", widest.Text().c_str());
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
  Programs programs(GetParam());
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
