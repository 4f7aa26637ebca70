// Lane utilities of the batch evaluator that the solve path does not call: lane
// interleaving, the six-hand tie-run step of the width-1 showdown sweep, and the
// width-8 showdown kernel timing over stored benchmark samples.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace skarvel::eval {

// out[M x i + k] = lanes[k][i] for every hand i below count and lane k below M: M lane
// arrays as one hand-major array of M floats per hand. InterleaveLanes1 copies lane 0.
void InterleaveLanes1(float* out, float** lanes, int count);
void InterleaveLanes4(float* out, float** lanes, int count);
void InterleaveLanes8(float* out, float** lanes, int count);
#if SKARVEL_AVX512
void InterleaveLanes16(float* out, float** lanes, int count);
#endif

// The per-card part of the width-1 sweep without rake for one run of six hands with
// reach: adds each hand's value to the table entries of both its cards (card bytes are
// 4 x the card number), writes out[k] = s - (entry of its first card + entry of its
// second card), then adds the values a second time.
void TieRunStep6(float* out, const float* values, const std::uint8_t* card_bytes, float* table, float s);

// One stored benchmark sample set: opponent reach samples over one river hand list,
// its run lengths and card bytes (the hand count is half the card bytes).
struct BenchmarkFixture {
  std::vector<std::vector<float>> reach_samples;
  std::vector<std::int16_t> run_lengths;
  std::vector<std::uint8_t> card_offsets;
  std::vector<std::uint8_t> extra;  // not used by the benchmark

  // Times the width-8 showdown kernel without rake on every sample (eight lanes on
  // the one sample, pots 1, every run mask all ones) and adds to the benchmark totals.
  // The samples are restored afterwards. Nothing for a fixture without samples or
  // whose sizes do not form a river hand list.
  void TimeShowdownKernel();
};

// The process-wide fixtures, created empty on first use and destroyed at exit.
std::map<std::string, std::unique_ptr<BenchmarkFixture>>& BenchmarkFixtures();

// Totals of the timed calls: lane-hands (two counters, each growing by 8 x hand count
// per call), calls and cycles.
extern std::atomic<std::uint64_t> benchmark_lane_hands[2];
extern std::atomic<std::uint64_t> benchmark_calls;
extern std::atomic<std::uint64_t> benchmark_cycles;

}  // namespace skarvel::eval
