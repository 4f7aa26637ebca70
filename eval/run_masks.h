// Run masks: one unsigned 16-bit mask per strength run of a river hand list telling
// the showdown evaluators which hands have reach. For a run of at most 16 hands bit i
// stands for the run's hand i; for a longer run the mask only says whether any hand
// has reach. A reach counts when its 32-bit pattern is not all zero (-0.0 and NaN
// count).
#pragma once

#include <cstdint>

#include "cards/run_records.h"

namespace skarvel::eval {

// The run-mask header of the calling thread's river batch, which the single-node
// showdown evaluators read: the run count of the current river list and one mask per
// run. Zero at thread start; the solver fills it for the reach it evaluates next.
inline constexpr int kHeaderRunMasks = 138;
struct RunMaskHeader {
  std::int32_t run_count;
  std::uint16_t masks[kHeaderRunMasks];
};
RunMaskHeader& ThreadRunMaskHeader();
// The masks of the calling thread's header.
std::uint16_t* ThreadRunMasks();

// A run of one hand.
struct SingleHandRunRecord {
  std::int32_t mask_index;
  std::int32_t hand;
};
static_assert(sizeof(SingleHandRunRecord) == 8);

// masks[record.run_number] for each record: the bits of the run's hands whose reach
// counts (only bits of hands inside the run are ever set).
void SetSmallRunMasks(const cards::ShortRunRecord* records, int count, const float* reach, std::uint16_t* masks);
// masks[record.run_number] = 1 when any hand of the run has reach, else 0.
void SetLargeRunMasks(const cards::LongRunRecord* records, int count, const float* reach, std::uint16_t* masks);
// Both kinds of run records of one river list at once, as the two calls above would
// set them: the hand_count reaches are read once, a vector at a time, into a bit set.
void SetRunMasks(const cards::ShortRunRecord* short_runs, int short_count, const cards::LongRunRecord* long_runs,
                 int long_count, const float* reach, int hand_count, std::uint16_t* masks);
// masks[record.mask_index] = 1 when the hand has reach, else 0.
void SetSingleHandRunMasks(const SingleHandRunRecord* records, int count, const float* reach, std::uint16_t* masks);

}  // namespace skarvel::eval
