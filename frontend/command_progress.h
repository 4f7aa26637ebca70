// Whether the command that a worker runs moves on, for the heartbeat that tells its
// master so. A command moves on while the process works (it uses processor time:
// a pass, a build, a load) or while it pauses as it was told (sleep, take_a_break).
// A command blocked on its console output, a pipe or a lock does neither and gets
// no beat, so that its master gives it up as it gives up a worker gone silent.
#pragma once

namespace skarvel::frontend {

// Whether the command moved on since the last call. Called by the heartbeat thread
// alone; its own processor time does not count.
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
