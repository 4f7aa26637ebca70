// Settings and solver state that the 16-bit river storages read on every update: the solver's
// iteration counter and the precision, prefetch and NUMA settings. They belong to the engine
// (its settings and its iteration counter); the engine binds its variables here once, before any
// storage is created. Until then the defaults below hold.
#pragma once

#include <atomic>
#include <cstdint>

namespace skarvel::storage {

struct River16SettingsSource {
  const std::atomic<int>* current_iteration;    // default 0
  const std::atomic<bool>* adaptive_precision;  // default on
  const std::atomic<double>* precision_setting; // default 0.0
  const std::atomic<int>* prefetch_mode;        // default 2
  const std::atomic<int>* numa_mode;            // default 0; 1 on, 2 "fake"
};

// Binds the variables the storages read from now on; a null member keeps its current source.
void BindRiver16Settings(const River16SettingsSource& source);

int32_t CurrentIteration();
bool AdaptivePrecision();
double PrecisionSetting();

// The precision of a tree's 16-bit river regrets, taken from the settings as its storages are
// made and kept with the tree: a later set_precision or enable_adaptive_precision applies to the
// next storages only. A storage given none (one made outside a tree) reads the settings bound
// above at each use.
// Its iteration is the tree's own count of the pass that runs (null: the bound one).
struct SixteenBitPrecision {
  bool adaptive = true;   // node scales in the updates, rescaled every tenth iteration
  double exponent = 0.0;  // g of the rescaling bound 1024 x 2^g
  const std::atomic<int>* iteration = nullptr;
};
bool AdaptivePrecision(const SixteenBitPrecision* precision);
double PrecisionExponent(const SixteenBitPrecision* precision);
int32_t IterationOf(const SixteenBitPrecision* precision);
int32_t PrefetchMode();
int32_t NumaMode();

}  // namespace skarvel::storage
