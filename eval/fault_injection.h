// Test hooks that make resources fail on purpose, so that tests can check that every
// failure ends in an error and changes nothing: the k-th large allocation (float
// buffers and the threads' pools of them, the storages' buffers, river streams and
// mappings), file write or socket write from the moment a test arms the hook fails
// as if the memory, the disk or the connection were gone.
//
// Unarmed (always, outside tests) each check is one relaxed load of a flag.
#pragma once

#include <atomic>
#include <cstdint>

namespace skarvel::eval {

enum class FaultKind : int { kLargeAllocation = 0, kFileWrite = 1, kSocketWrite = 2 };
inline constexpr int kFaultKinds = 3;

// Set while a test has armed any hook.
extern std::atomic<bool> faults_armed;

// Counts the operation; true when it is the one the armed hook fails.
bool TakeFault(FaultKind kind);

// The checks the operations make.
inline bool LargeAllocationFails() {
  return faults_armed.load(std::memory_order_relaxed) && TakeFault(FaultKind::kLargeAllocation);
}
inline bool FileWriteFails() {
  return faults_armed.load(std::memory_order_relaxed) && TakeFault(FaultKind::kFileWrite);
}
inline bool SocketWriteFails() {
  return faults_armed.load(std::memory_order_relaxed) && TakeFault(FaultKind::kSocketWrite);
}

// For tests: from now on the k-th operation of the kind fails (k >= 1; 0 only
// counts); the other kinds are disarmed. Disarm stops counting and failing.
void ArmFault(FaultKind kind, int64_t k);
void DisarmFaults();
// Operations of the armed kind counted since ArmFault, and whether the k-th came.
int64_t FaultCount();
bool FaultFired();

}  // namespace skarvel::eval
