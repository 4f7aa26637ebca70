// Whether the command that a worker runs moves on, for the heartbeat that tells its
// master so. A command moves on while its thread works (uses processor time), while
// the threads of its parallel regions finish tasks (a pass, on however slow or
// shared a core), or while it pauses as it was told (sleep, take_a_break). A command
// blocked on its console output, a pipe or a lock does none of these and gets no
// beat, so that its master gives it up as it gives up a worker gone silent. Threads
// that spin while idle (an OpenMP wait policy that the user made active) do not count.
#pragma once

namespace skarvel::frontend {

// Makes the calling thread the command thread whose processor time counts.
void WatchCommandThread();

// Whether the command moved on since the last call. Called by the heartbeat thread
// alone.
bool CommandMovedOn();

// Marks a pause that the command was told to make, for its scope.
class PauseAsTold {
 public:
  PauseAsTold();
  ~PauseAsTold();
  PauseAsTold(const PauseAsTold&) = delete;
  PauseAsTold& operator=(const PauseAsTold&) = delete;
};

}  // namespace skarvel::frontend
