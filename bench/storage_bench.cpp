// Speed of the float storages: nanoseconds per hand for the regret update, the
// current strategy and the strategy-sum accumulation of flop/turn units (2, 3 and
// 4 actions, with and without a lock mask) and of the float river storage.
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "eval/float_buffer.h"
#include "storage/river_layout.h"
#include "storage/river_storage.h"
#include "storage/storage_unit.h"

using skarvel::eval::ActionBuffers;
using skarvel::eval::FloatBuffer;
using namespace skarvel::storage;

namespace {

constexpr int32_t kUnitHands = 1176;  // the flop hand list of a full range
constexpr int kRiverCards = 46;       // river boards under one turn card
constexpr int kRiverHands = 1000;

// The fixed seed makes each run of the program draw the same inputs, so figures of separate runs
// compare like with like.
std::mt19937 random_engine(1);

void Fill(FloatBuffer& buffer, int32_t n, float low, float high) {
  buffer.Resize(n, false);
  std::uniform_real_distribution<float> value(low, high);
  for (int32_t h = 0; h < n; ++h) buffer.data[h] = value(random_engine);
}

// The new mask starts zeroed, so hands outside the stride stay unlocked: n = 1176 locks hands 0,
// 10, ..., 1170, which is 118 hands.
void LockEveryTenthHand(ComboLockRecord& lock, int32_t n) {
  lock.flags = kComboLocked;
  lock.hand_count = n;
  lock.mask = std::make_unique<uint8_t[]>(n);
  for (int32_t h = 0; h < n; h += 10) lock.mask[h] = 1;
}

// Runs body(k) for k = 0, 1, ... until about 0.2 s have passed; nanoseconds per hand.
template <class Body>
double NanosecondsPerHand(int64_t hands_per_call, Body&& body) {
  using Clock = std::chrono::steady_clock;
  for (int k = 0; k < 20; ++k) body(k);  // warm up
  int64_t calls = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    // The clock is read once per 200 calls, which keeps its own cost out of the figure. Adding k
    // to calls carries the call number on across batches, so a body that picks its board by k goes
    // on where the last batch stopped.
    for (int k = 0; k < 200; ++k) body(static_cast<int>(calls + k));
    calls += 200;
    elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  } while (elapsed < 2e8);
  // For example, 400,000 calls of 1,000 hands in 2e8 ns give 0.5 ns per hand. The cast makes the
  // product a double, the type of elapsed.
  return elapsed / (static_cast<double>(calls) * hands_per_call);
}

struct Figures {
  double update, strategy, sums;
};

// One action count on any storage: the board of call k is board(k).
template <class Board>
Figures Measure(StorageInterface& regrets, StorageInterface& sums, int actions, int32_t n, Board board) {
  FloatBuffer node;
  Fill(node, n, -1.0f, 1.0f);
  ActionBuffers values(actions), strategy(actions), out(actions);
  for (int a = 0; a < actions; ++a) {
    Fill(values[a], n, -1.0f, 1.0f);
    Fill(strategy[a], n, 0.0f, 1.0f);
  }
  // Room for four actions, the most main asks for; a larger count would write past the end. The
  // entries are equal and sum to 1, for example 0.25 each for four actions.
  float defaults[4];
  for (int a = 0; a < actions; ++a) defaults[a] = 1.0f / actions;
  Figures figures;
  // The update is timed first, so the strategy timing below reads regrets that these calls have
  // already changed. The same node and action values go in on each call.
  figures.update = NanosecondsPerHand(n, [&](int k) {
    const auto [i, j] = board(k);
    regrets.UpdateRegrets(i, j, node, values.data(), nullptr, 1.0);
  });
  figures.strategy = NanosecondsPerHand(n, [&](int k) {
    const auto [i, j] = board(k);
    regrets.GetStrategy(out.data(), i, j, defaults);
  });
  figures.sums = NanosecondsPerHand(n, [&](int k) {
    const auto [i, j] = board(k);
    sums.AddAverageStrategy(i, j, strategy.data(), 1.0f);
  });
  return figures;
}

void Print(const char* storage, int actions, bool locked, const Figures& f) {
  std::printf("%-13s %7d %6s %14.3f %14.3f %14.3f\n", storage, actions, locked ? "yes" : "no", f.update, f.strategy,
              f.sums);
}

}  // namespace

int main() {
  std::printf("storage benchmark (%s), nanoseconds per hand of one node call (all actions)\n",
              SKARVEL_AVX512 ? "AVX-512" : "AVX2");
  std::printf("%-13s %7s %6s %14s %14s %14s\n", "storage", "actions", "locks", "regret update", "strategy",
              "strategy sums");
  for (bool locked : {false, true}) {
    for (int actions = 2; actions <= 4; ++actions) {
      // Fresh storages for each row, so neither regrets nor lock masks carry over from the row
      // before.
      StorageUnit regrets(actions, kUnitHands), sums(actions, kUnitHands);
      if (!regrets.Allocate(0) || !sums.Allocate(0)) return 1;
      if (locked) {
        LockEveryTenthHand(*regrets.LockRecord(-1, -1), kUnitHands);
        LockEveryTenthHand(*sums.LockRecord(-1, -1), kUnitHands);
      }
      // The pair -1, -1 names the same record that was locked above.
      Print("unit", actions, locked, Measure(regrets, sums, actions, kUnitHands, [](int) {
              return std::pair{-1, -1};
            }));
    }
  }
  for (bool locked : {false, true}) {
    for (int actions = 2; actions <= 4; ++actions) {
      // One turn with 46 rivers of 1,000 hands each. The storages take the layout's address, so it
      // is declared before them and destroyed after them.
      const RiverLayout layout = BuildRiverLayout(actions, {std::vector<int32_t>(kRiverCards, kRiverHands)});
      RiverStorage regrets(&layout), sums(&layout);
      if (!regrets.Allocate(0) || !sums.Allocate(0)) return 1;
      if (locked) {
        // Each river has its own lock record, and the timed calls cycle through all 46, so locking
        // fewer would mix locked and unlocked boards in one figure.
        for (int j = 0; j < kRiverCards; ++j) {
          LockEveryTenthHand(*regrets.LockRecord(0, j), kRiverHands);
          LockEveryTenthHand(*sums.LockRecord(0, j), kRiverHands);
        }
      }
      // The board changes on every call: calls 0 to 45 visit each river once, and call 46 returns
      // to river 0.
      Print("river (float)", actions, locked, Measure(regrets, sums, actions, kRiverHands, [](int k) {
              return std::pair{0, k % kRiverCards};
            }));
    }
  }
  return 0;
}
