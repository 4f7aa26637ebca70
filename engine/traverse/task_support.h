// What the parallel regions of phase 1 share: the first exception of any thread, and
// the thread's float-buffer pool made active for a task's buffers.
#pragma once

#include <exception>
#include <mutex>

#include "engine/game_tree.h"
#include "eval/float_buffer.h"

namespace skarvel::engine {

// Keeps the first exception thrown on any thread of a parallel region.
class FirstError {
 public:
  template <typename Body>
  void Run(Body body) {
    try {
      body();
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
  }
  void Rethrow() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr error_;
};

// Makes the thread's pool the active one for the life of the object.
class ActivePoolScope {
 public:
  // Throws when the pool cannot be made.
  explicit ActivePoolScope(const GameTree& tree) { Activate(tree); }
  // For the body of a parallel region, which must not throw: a pool that cannot be
  // made is kept in `error` as the region's failure, and active() is false.
  ActivePoolScope(const GameTree& tree, FirstError& error) {
    error.Run([&] { Activate(tree); });
  }
  ~ActivePoolScope() { eval::SetActivePool(nullptr); }
  ActivePoolScope(const ActivePoolScope&) = delete;
  ActivePoolScope& operator=(const ActivePoolScope&) = delete;

  bool active() const { return active_; }

 private:
  void Activate(const GameTree& tree) {
    eval::EnsureThreadPool(static_cast<int32_t>(tree.board_tables->hands.size()));
    eval::SetActivePool(eval::ThreadPool());
    active_ = true;
  }
  bool active_ = false;
};

}  // namespace skarvel::engine
