/*
 * Counts operations of the single armed kind in shared atomics and fails the one whose number
 * equals the armed target, so later ones succeed again.
 */
#include "eval/fault_injection.h"

namespace skarvel::eval {

namespace {

constinit std::atomic<int> armed_kind{-1};
constinit std::atomic<int64_t> fail_at{0};
constinit std::atomic<int64_t> counted{0};

}  // namespace

constinit std::atomic<bool> faults_armed{false};

bool TakeFault(FaultKind kind) {
  if (armed_kind.load() != static_cast<int>(kind)) return false;
  // fetch_add hands concurrent callers distinct numbers from 1, so at most one matches; a target
  // of 0 never does.
  const int64_t n = counted.fetch_add(1) + 1;
  return n == fail_at.load();
}

void ArmFault(FaultKind kind, int64_t k) {
  faults_armed.store(false);
  counted.store(0);
  fail_at.store(k);
  armed_kind.store(static_cast<int>(kind));
  faults_armed.store(true);
}

void DisarmFaults() {
  faults_armed.store(false);
  armed_kind.store(-1);
}

int64_t FaultCount() { return counted.load(); }

bool FaultFired() {
  const int64_t k = fail_at.load();
  return k > 0 && counted.load() >= k;
}

}  // namespace skarvel::eval
