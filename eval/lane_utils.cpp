/*
 * Transposes separate lane arrays into hand-major order, applies a six-hand tie step to a per-card
 * table, and times the eight-lane showdown kernel on stored fixtures. The timing routine validates
 * a fixture, runs the kernel once per reach sample, adds to the process-wide counters and puts the
 * samples back. The counters are only added to here, with relaxed atomics, so successive runs
 * accumulate.
 */
#include "eval/lane_utils.h"

#include <x86intrin.h>

#include <algorithm>
#include <cstring>

#include "eval/showdown_kernel.h"
#include "eval/simd/lane_blocks.h"

namespace skarvel::eval {

constinit std::atomic<std::uint64_t> benchmark_lane_hands[2] = {};
constinit std::atomic<std::uint64_t> benchmark_calls{0};
constinit std::atomic<std::uint64_t> benchmark_cycles{0};

namespace {

// Hand h of lane k lands at out[M * h + k], so out needs M * count floats. With M = 4 and count =
// 6 the second block holds two hands and fills out[16] to out[23].
template <int M>
void Interleave(float* out, float** lanes, int count) {
  for (int first = 0; first < count; first += M) {
    const int block = count - first < M ? count - first : M;
    simd::Vec<M> rows[M];
    simd::LoadHandBlock<M, M>(rows, lanes, first, block);
    for (int i = 0; i < block; ++i) simd::StoreU<M>(out + M * (first + i), rows[i]);
  }
}

}  // namespace

void InterleaveLanes1(float* out, float** lanes, int count) {
  if (count > 0) std::memcpy(out, lanes[0], sizeof(float) * count);
}
void InterleaveLanes4(float* out, float** lanes, int count) { Interleave<4>(out, lanes, count); }
void InterleaveLanes8(float* out, float** lanes, int count) { Interleave<8>(out, lanes, count); }
#if SKARVEL_AVX512
void InterleaveLanes16(float* out, float** lanes, int count) { Interleave<16>(out, lanes, count); }
#endif

// The first pass adds all six values before any output is formed, so out[k] reflects the whole
// group; the last pass adds them again, leaving each value counted twice in the table. out must
// not overlap values, which the last pass still reads.
void TieRunStep6(float* out, const float* values, const std::uint8_t* card_bytes, float* table, float s) {
  for (int k = 0; k < 6; ++k) {
    table[card_bytes[2 * k] >> 2] += values[k];
    table[card_bytes[2 * k + 1] >> 2] += values[k];
  }
  for (int k = 0; k < 6; ++k) out[k] = s - (table[card_bytes[2 * k] >> 2] + table[card_bytes[2 * k + 1] >> 2]);
  for (int k = 0; k < 6; ++k) {
    table[card_bytes[2 * k] >> 2] += values[k];
    table[card_bytes[2 * k + 1] >> 2] += values[k];
  }
}

std::map<std::string, std::unique_ptr<BenchmarkFixture>>& BenchmarkFixtures() {
  static std::map<std::string, std::unique_ptr<BenchmarkFixture>> fixtures;
  return fixtures;
}

void BenchmarkFixture::TimeShowdownKernel() {
  const int n = int(card_offsets.size() / 2);
  if (reach_samples.empty() || n == 0 || n > kMaxRiverHands || int(run_lengths.size()) > kMaxRiverRuns) return;
  int covered = 0;
  for (int length : run_lengths) {
    if (length <= 0) return;
    covered += length;
  }
  if (covered != n) return;
  for (const auto& sample : reach_samples)
    if (int(sample.size()) < n) return;
  for (std::uint8_t offset : card_offsets)
    if (offset % 4 != 0 || offset >= 4 * 52) return;

  // Every allocation happens before the first kernel call.
  const std::vector<std::uint16_t> masks(run_lengths.size(), 0xFFFF);
  // The kernel writes payoffs over the reach it reads, so the samples are copied before the clock
  // starts and restored after it stops.
  const std::vector<std::vector<float>> saved = reach_samples;
  const std::uint64_t start = __rdtsc();
  for (auto& sample : reach_samples) {
    KernelBatchArgs<8> args;
    float* lanes[8];
    for (int k = 0; k < 8; ++k) {
      args.pot[k] = 1.0f;
      args.rake[k] = 0.0f;
      lanes[k] = sample.data();
    }
    args.lanes = lanes;
    args.run_lengths = run_lengths.data();
    args.card_offsets = card_offsets.data();
    args.run_masks = masks.data();
    args.hand_count = n;
    ShowdownKernelW<8>(&args);
    benchmark_lane_hands[0].fetch_add(8 * std::uint64_t(n), std::memory_order_relaxed);
    benchmark_lane_hands[1].fetch_add(8 * std::uint64_t(n), std::memory_order_relaxed);
    benchmark_calls.fetch_add(1, std::memory_order_relaxed);
  }
  benchmark_cycles.fetch_add(__rdtsc() - start, std::memory_order_relaxed);
  for (std::size_t i = 0; i < saved.size(); ++i) std::copy(saved[i].begin(), saved[i].end(), reach_samples[i].begin());
}

}  // namespace skarvel::eval
