// Time and peak memory of setting up a flop tree's board tables (turn and river
// records, hand lists, root ranges) for rainbow, two-tone and monotone flops, with
// suit isomorphism on and off, under each hole-card rule. Each case runs in its own
// child process so that its peak resident size is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "cards/combos.h"
#include "cards/hand_eval.h"
#include "cards/hand_settings.h"
#include "cards/tree_board.h"

namespace {

using namespace skarvel::cards;

// Capacities are counted, not sizes, so memory a vector reserved but doesn't use is included. The
// factors 8, 4 and 2 are element sizes in bytes and have to follow the tables' element types.
std::size_t TableBytes(const BoardTables& tables) {
  std::size_t bytes = tables.hands.capacity() * 8 + tables.card_pairs.capacity() * 2 + tables.hand_index.capacity() * 2;
  for (const TurnTables& turn : tables.turns) {
    // The record itself lies in the outer vector's memory, so its size is added to that of the
    // arrays it owns.
    bytes += sizeof turn + turn.hands.capacity() * 8 + turn.card_pairs.capacity() * 2 +
             turn.hand_index.capacity() * 2 + turn.strengths.capacity() * 4;
    for (const auto& map : turn.copy_maps) bytes += map.capacity() * 2;
    for (const RiverTables& river : turn.rivers) {
      bytes += sizeof river + river.hands.capacity() * 8 + river.card_pairs.capacity() * 2 +
               river.card_offsets.capacity() * 2 + river.hand_index.capacity() * 2 + river.strengths.capacity() * 4 +
               river.run_lengths.capacity() * 2 + river.short_runs.capacity() * sizeof(ShortRunRecord) +
               river.long_runs.capacity() * sizeof(LongRunRecord);
      for (const auto& map : river.copy_maps) bytes += map.capacity() * 2;
    }
  }
  return bytes;
}

void RunCase(const char* name, const char* flop_text, bool isomorphism, int rule) {
  // The rule is process-wide state. Setting it in the child, before the build, leaves the parent
  // and the later cases untouched.
  SetMustUseHoleCards(rule);
  const std::vector<double> range(kComboCount, 1.0);
  const CardMask flop = ParseCards(flop_text);
  constexpr int kRepeats = 5;
  std::vector<double> seconds;
  std::size_t bytes = 0, rivers = 0;
  // Each round's tree is destroyed at the end of the round, after the clock was read, so the
  // repeats don't pile up in the peak and freeing isn't timed.
  for (int i = 0; i < kRepeats; ++i) {
    auto start = std::chrono::steady_clock::now();
    TreeBoard tree = SetupBoardAndRanges(flop, -1, -1, 1, range.data(), range.data(), isomorphism);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    bytes = TableBytes(tree.tables);
    rivers = 0;
    for (const TurnTables& turn : tree.tables.turns) rivers += turn.rivers.size();
  }
  // Once sorted, the best time is at index 0 and the median of five at index 5 / 2 = 2.
  std::sort(seconds.begin(), seconds.end());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%-9s %-9s iso %d  rule %d  river records %5zu  median %7.3f s  best %7.3f s  tables %7.1f MB  peak RSS %7.1f MB\n",
              name, flop_text, isomorphism ? 1 : 0, rule, rivers, seconds[kRepeats / 2], seconds[0],
              bytes / 1048576.0, usage.ru_maxrss / 1024.0);
}

}  // namespace

int main() {
  // The lookup tables are filled before the first fork: every child inherits them, and no case's
  // time includes them.
  InitComboTables();
  InitEvalTables();
  struct Flop {
    const char* name;
    const char* cards;
  };
  const Flop flops[] = {{"rainbow", "Ah Kd 7c"}, {"two-tone", "Ah Kh 7c"}, {"monotone", "Ah Kh 7h"}};
  std::printf("board tables of a flop root, full ranges, 4 build threads, %d repeats per case\n", 5);
  for (int rule = 0; rule <= kMaxMustUseHoleCards; ++rule)
    for (const Flop& flop : flops)
      for (bool isomorphism : {true, false}) {
        // Text still buffered at the fork would be copied into the child and printed twice.
        std::fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
          RunCase(flop.name, flop.cards, isomorphism, rule);
          // _exit doesn't flush stdio, so without this the child's result line could be lost when
          // the output is a file or pipe.
          std::fflush(stdout);
          _exit(0);
        }
        int status = 0;
        // Waiting here runs the cases one after another, so they don't compete for processors.
        waitpid(child, &status, 0);
      }
  return 0;
}
