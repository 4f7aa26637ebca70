/*
 * Obtains, clears and frees one block of 16-bit values per subtree. Allocate only reserves memory
 * for local subtrees and leaves its contents undefined; Prepare then clears a block once, guarded
 * by a per-subtree atomic state. The buffer pointers themselves are plain data, so Allocate has to
 * finish before other threads call Prepare.
 */
#include "storage/subtree_buffers.h"

#include <numa.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "eval/fault_injection.h"
#include "storage/river16_settings.h"

namespace skarvel::storage {

bool NumaSetupApplies() {
  const int32_t mode = NumaMode();
  if (mode == 2) return true;
  // numa_available comes first because libnuma's other calls are undefined when it returns -1.
  return mode == 1 && numa_available() != -1 && numa_max_node() > 0;
}

SubtreeBuffers::SubtreeBuffers(const RiverLayout* layout, bool mapped, const SubgameOwnership* ownership)
    : layout_(layout),
      ownership_(ownership),
      buffers_(layout->subtree_count, nullptr),
      states_(std::make_unique<std::atomic<uint8_t>[]>(layout->subtree_count)) {
  // A non-empty size vector is what Mapped() tests, so it is filled here, before any buffer
  // exists.
  if (mapped) mapped_sizes_.assign(layout->subtree_count, 0);
}

SubtreeBuffers::~SubtreeBuffers() {
  for (size_t i = 0; i < buffers_.size(); ++i) {
    if (!buffers_[i]) continue;
    if (Mapped())
      munmap(buffers_[i], mapped_sizes_[i]);
    else
      std::free(buffers_[i]);
  }
}

uint64_t SubtreeBuffers::ByteSize(int32_t i) const {
  const int32_t count = layout_->subtree_values[i].value_count;
  // Widened before doubling: 1,500,000,000 values give 3,000,000,000 bytes, which would overflow
  // int32_t.
  return count > 0 ? 2 * static_cast<uint64_t>(count) : 0;
}

bool SubtreeBuffers::Allocate(int32_t node_index) {
  for (int32_t s = 0; s < layout_->subtree_count; ++s) {
    // Skipping filled slots lets a repeated call after a failure carry on where the last one
    // stopped.
    if (buffers_[s] || !IsLocalSubgame(ownership_, node_index, s)) continue;
    const uint64_t bytes = ByteSize(s);
    if (bytes == 0) continue;  // no values, no buffer (and never a mapping of size 0)
    if (Mapped()) {
      // The pages are not touched here: the first Prepare places them.
      void* mapping = eval::LargeAllocationFails()
                          ? MAP_FAILED
                          : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapping == MAP_FAILED) return false;
      buffers_[s] = static_cast<uint16_t*>(mapping);
      // munmap needs the length again in the destructor.
      mapped_sizes_[s] = bytes;
    } else {
      buffers_[s] = eval::LargeAllocationFails() ? nullptr : static_cast<uint16_t*>(std::malloc(bytes));
      if (!buffers_[s]) return false;
    }
  }
  return true;
}

bool SubtreeBuffers::HoldExactly(const SubgameOwnership* ownership, int32_t node_index) const {
  for (int32_t s = 0; s < layout_->subtree_count; ++s) {
    const bool held = buffers_[s] != nullptr;
    if (held != (ByteSize(s) > 0 && IsLocalSubgame(ownership, node_index, s))) return false;
  }
  return true;
}

uint16_t* SubtreeBuffers::Prepare(int32_t i) {
  uint16_t* buffer = buffers_[i];
  if (!buffer) return nullptr;
  std::atomic<uint8_t>& state = states_[i];
  uint8_t seen = state.load(std::memory_order_acquire);
  if (seen == kCleared) return buffer;
  // Of several threads that saw kUncleared, one wins the exchange and clears; the losers fall
  // through to the wait below.
  if (seen == kUncleared && state.compare_exchange_strong(seen, kClearing, std::memory_order_acquire)) {
    std::memset(buffer, 0, ByteSize(i));
    // The release store pairs with the acquire loads, so a thread that sees kCleared also sees the
    // zeros.
    state.store(kCleared, std::memory_order_release);
    state.notify_all();
    return buffer;
  }
  while ((seen = state.load(std::memory_order_acquire)) != kCleared) state.wait(seen, std::memory_order_acquire);
  return buffer;
}

}  // namespace skarvel::storage
