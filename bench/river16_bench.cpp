// Speed of the 16-bit river storages' inner loops: the fused regret update and the fused
// strategy of ShortRiverStorage (2 and 3 actions) and AccumulateShortRow, in ns per hand, and
// the fast packed code, encode and decode, in GB/s of raw values.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "eval/float_buffer.h"
#include "storage/fast_pack.h"
#include "storage/river16_settings.h"
#include "storage/river_layout.h"
#include "storage/short_river_storage.h"
#include "storage/storage_kernels.h"

namespace {

using namespace skarvel::storage;
using skarvel::eval::FloatBuffer;
using Clock = std::chrono::steady_clock;

constexpr int kBoards = 44;   // river cards under one turn card
constexpr int kHands = 1000;  // hands per river board
// Both atomics sit at namespace scope because main hands their addresses to BindRiver16Settings,
// so they stay valid for the whole run. No benchmark here writes them.
std::atomic<int> iteration{1};
std::atomic<bool> adaptive{true};

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Draws from the caller's generator, so successive calls give different values while a fixed seed
// repeats the same inputs on every run.
std::vector<float> RandomValues(std::mt19937& rng, int n, float spread) {
  std::uniform_real_distribution<float> value(-spread, spread);
  std::vector<float> v(n);
  for (auto& x : v) x = value(rng);
  return v;
}

void Fill(FloatBuffer& buffer, const std::vector<float>& values) {
  buffer.Resize(static_cast<int32_t>(values.size()), false);
  std::copy(values.begin(), values.end(), buffer.data);
}

// ns per hand of the fused update and the fused strategy over every board of one subtree.
void BenchShortStorage(int actions) {
  // One list of 44 entries of 1000 hands. The storage takes the layout's address, so the layout is
  // declared first and destroyed last.
  const RiverLayout layout = BuildRiverLayout(actions, {std::vector<int32_t>(kBoards, kHands)});
  ShortRiverStorage storage(&layout);
  storage.Allocate(0);
  std::mt19937 rng(actions);
  // Two sets of action values of opposite sign keep the regrets moving both ways.
  std::vector<std::vector<FloatBuffer>> values(2);
  for (int set = 0; set < 2; ++set) {
    values[set] = std::vector<FloatBuffer>(actions);
    // Each action gets its own independent draw, within ±200 for set 0 and ±300 for set 1.
    for (int a = 0; a < actions; ++a) Fill(values[set][a], RandomValues(rng, kHands, set ? 300.0f : 200.0f));
  }
  FloatBuffer reach, node_values;
  Fill(reach, RandomValues(rng, kHands, 1.0f));
  // Folds the draws from [-1, 1) into magnitudes, since a reach can't be negative.
  for (int k = 0; k < kHands; ++k) reach.data[k] = reach.data[k] < 0 ? -reach.data[k] : reach.data[k];
  std::vector<FloatBuffer> out(actions);
  const float defaults[3] = {0.4f, 0.3f, 0.3f};

  const int rounds = 400;
  auto start = Clock::now();
  // Even rounds pass set 0 and odd rounds set 1. All boards are visited within a round, so the
  // work moves through the whole subtree instead of repeating one row. The total is 400 * 44 *
  // 1000 = 17.6 million hands, so 0.0176 s would print as 1 ns/hand.
  for (int r = 0; r < rounds; ++r)
    for (int j = 0; j < kBoards; ++j)
      storage.UpdateRegretsFused(0, j, node_values, values[r & 1].data(), nullptr, 0.5, defaults);
  const double update = Seconds(start) * 1e9 / (double{rounds} * kBoards * kHands);
  start = Clock::now();
  // Runs after the updates, so it reads the regrets they left in the storage.
  for (int r = 0; r < rounds; ++r)
    for (int j = 0; j < kBoards; ++j) storage.GetStrategyFused(out.data(), &reach, 0, j, defaults);
  const double strategy = Seconds(start) * 1e9 / (double{rounds} * kBoards * kHands);
  std::printf("ShortRiverStorage, %d actions: fused regret update %.3f ns/hand, fused strategy %.3f ns/hand\n",
              actions, update, strategy);
}

void BenchAccumulateShortRow() {
  std::mt19937 rng(5);
  std::vector<uint16_t> row(kHands, 0);
  FloatBuffer strategy;
  std::vector<float> p = RandomValues(rng, kHands, 1.0f);
  for (auto& x : p) x = x < 0 ? -x : x;
  Fill(strategy, p);
  uint8_t exponent = 0;
  const int rounds = 200000;
  const auto start = Clock::now();
  // The row carries over from round to round, so the sums build up. The last argument grows from 0
  // to 16 * 199999 = 3199984.
  for (int r = 0; r < rounds; ++r) AccumulateShortRow(row.data(), strategy, exponent, 65535, 16.0f * r);
  std::printf("AccumulateShortRow: %.3f ns/hand (exponent reached %d)\n",
              Seconds(start) * 1e9 / (double{rounds} * kHands), exponent);
}

// Rows like those of a solve: many small values, some large, some zero runs.
std::vector<uint16_t> TypicalRow(std::mt19937& rng, int n) {
  std::vector<uint16_t> row(n);
  for (auto& x : row) {
    const int kind = rng() % 10;
    // Of the ten kinds, 0 to 2 give zero (30%), 3 to 6 a value below 256 (40%), 7 and 8 one below
    // 4096 (20%), and 9 the full 16-bit range (10%).
    x = kind < 3 ? 0 : kind < 7 ? static_cast<uint16_t>(rng() % 256) : kind < 9 ? rng() % 4096 : rng() % 65536;
  }
  return row;
}

void BenchFastPack() {
  std::mt19937 rng(9);
  const int rows = 512;
  std::vector<std::vector<uint16_t>> values(rows);
  for (auto& row : values) row = TypicalRow(rng, kHands);
  // Room for every row at its maximum coded size, as the rows are written back to back.
  std::vector<uint8_t> code(rows * FastU16MaxBytes(kHands));
  std::vector<const uint8_t*> ends(rows);
  std::vector<uint16_t> back(kHands);
  const int passes = 200;
  // 2 * 1000 * 512 * 200 = 204.8 million bytes, so 0.1 s would print as about 2.05 GB/s.
  const double raw_bytes = 2.0 * kHands * rows * passes;

  auto start = Clock::now();
  for (int pass = 0; pass < passes; ++pass) {
    // Each pass starts over at the front and overwrites the previous code.
    uint8_t* out = code.data();
    for (int r = 0; r < rows; ++r) out = EncodeFastU16(out, values[r].data(), kHands);
  }
  const double encode = raw_bytes / Seconds(start) / 1e9;
  uint8_t* out = code.data();
  // An untimed encode that records where each row ends, which the decoder needs; row r starts at
  // ends[r - 1].
  for (int r = 0; r < rows; ++r) ends[r] = out = EncodeFastU16(out, values[r].data(), kHands);
  const double ratio = static_cast<double>(out - code.data()) / (2.0 * kHands * rows);

  start = Clock::now();
  uint64_t check = 0;
  for (int pass = 0; pass < passes; ++pass) {
    const uint8_t* in = code.data();
    for (int r = 0; r < rows; ++r) {
      in = DecodeFastU16(back.data(), kHands, in, ends[r]);
      // Using one decoded value per row, and printing a digit of the sum, keeps the decoding from
      // being optimised away.
      check += back[r % kHands];
    }
  }
  const double decode = raw_bytes / Seconds(start) / 1e9;
  std::printf("Fast packed 16-bit code: encode %.2f GB/s, decode %.2f GB/s (coded size %.0f%%, check %llu)\n",
              encode, decode, 100.0 * ratio, static_cast<unsigned long long>(check % 10));
}

}  // namespace

int main() {
  BindRiver16Settings({&iteration, &adaptive, nullptr, nullptr, nullptr});
  std::printf("river16 benchmark, %s program, %d boards of %d hands\n", SKARVEL_AVX512 ? "AVX-512" : "AVX2", kBoards,
              kHands);
  BenchShortStorage(2);
  BenchShortStorage(3);
  BenchAccumulateShortRow();
  BenchFastPack();
  return 0;
}
