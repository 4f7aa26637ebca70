/*
 * Hands out solver settings through a double indirection: each slot points to an atomic variable,
 * at first a default in this unit, later one bound by the engine. Readers load the pointer and
 * then the variable, so a value its owner changes is picked up without binding again. The
 * overloads that take a precision object prefer its values and fall back to the bound ones.
 */
#include "storage/river16_settings.h"

namespace skarvel::storage {
namespace {

constinit std::atomic<int> default_iteration{0};
constinit std::atomic<bool> default_adaptive_precision{true};
constinit std::atomic<double> default_precision{0.0};
constinit std::atomic<int> default_prefetch_mode{2};
constinit std::atomic<int> default_numa_mode{0};

// Slots start at a default, so Read has a variable to load even before binding; constinit makes
// that hold ahead of any dynamic initialization.
constinit std::atomic<const std::atomic<int>*> iteration_source{&default_iteration};
constinit std::atomic<const std::atomic<bool>*> adaptive_source{&default_adaptive_precision};
constinit std::atomic<const std::atomic<double>*> precision_source{&default_precision};
constinit std::atomic<const std::atomic<int>*> prefetch_source{&default_prefetch_mode};
constinit std::atomic<const std::atomic<int>*> numa_source{&default_numa_mode};

template <class T>
void Rebind(std::atomic<const std::atomic<T>*>& slot, const std::atomic<T>* variable) {
  // Dropping null keeps the slot non-null for Read. Only the address is kept, so the variable must
  // outlive its readers.
  if (variable) slot.store(variable, std::memory_order_release);
}

template <class T>
T Read(const std::atomic<const std::atomic<T>*>& slot) {
  // The acquire pairs with the release in Rebind, making writes done before binding visible; the
  // value load orders nothing else.
  return slot.load(std::memory_order_acquire)->load(std::memory_order_relaxed);
}

}  // namespace

void BindRiver16Settings(const River16SettingsSource& source) {
  Rebind(iteration_source, source.current_iteration);
  Rebind(adaptive_source, source.adaptive_precision);
  Rebind(precision_source, source.precision_setting);
  Rebind(prefetch_source, source.prefetch_mode);
  Rebind(numa_source, source.numa_mode);
}

int32_t CurrentIteration() { return Read(iteration_source); }
bool AdaptivePrecision() { return Read(adaptive_source); }
double PrecisionSetting() { return Read(precision_source); }
bool AdaptivePrecision(const SixteenBitPrecision* precision) {
  return precision != nullptr ? precision->adaptive : AdaptivePrecision();
}
double PrecisionExponent(const SixteenBitPrecision* precision) {
  return precision != nullptr ? precision->exponent : PrecisionSetting();
}
int32_t IterationOf(const SixteenBitPrecision* precision) {
  // A precision object may leave iteration null, so both pointers are tested.
  return precision != nullptr && precision->iteration != nullptr ? precision->iteration->load(std::memory_order_relaxed)
                                                                  : CurrentIteration();
}
int32_t PrefetchMode() { return Read(prefetch_source); }
int32_t NumaMode() { return Read(numa_source); }

}  // namespace skarvel::storage
