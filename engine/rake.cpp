/*
 * Holds the rake as three relaxed atomics, written together by SetRakeParams and read one by one
 * through the getters, with the on/off decision made once at the write.
 */
#include "engine/rake.h"

#include <atomic>

namespace skarvel::engine {

namespace {
constinit std::atomic<float> rake_rate{0.0f};
constinit std::atomic<float> rake_cap{0.0f};
constinit std::atomic<bool> rake_on{false};

// NaN compares unequal to everything, so test for a value above or below zero.
bool NonZero(float value) { return value > 0.0f || value < 0.0f; }
}  // namespace

void SetRakeParams(double rate, double cap) {
  const float rate_value = static_cast<float>(rate);
  const float cap_value = static_cast<float>(cap);
  rake_rate.store(rate_value, std::memory_order_relaxed);
  rake_cap.store(cap_value, std::memory_order_relaxed);
  // Tested after the narrowing to float: a rate of 1e-50 is stored as 0 and leaves the rake off.
  rake_on.store(NonZero(rate_value) && NonZero(cap_value), std::memory_order_relaxed);
}

float RakeRate() { return rake_rate.load(std::memory_order_relaxed); }
float RakeCap() { return rake_cap.load(std::memory_order_relaxed); }
bool RakeOn() { return rake_on.load(std::memory_order_relaxed); }

}  // namespace skarvel::engine
