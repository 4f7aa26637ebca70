#include "frontend/state_reset.h"

#include "engine/settings.h"
#include "engine/solver_thread.h"
#include "frontend/output.h"
#include "frontend/server_mode.h"
#include "frontend/session.h"
#include "frontend/startup_state.h"
#include "frontend/tree_state.h"
#include "frontend/workers.h"

namespace skarvel::frontend {

namespace {

void ResetSolverAndTree() {
  if (engine::SolverIsRunning()) engine::RequestSolverStop();
  engine::WaitSolverEnd();
  DisconnectWorkers();
  DropMasterSession();
  DropTree();  // the tree and its record
}

// What no command state holds: the line that runs, its output and the payloads.
void ResetCommandPlumbing() {
  SetCurrentCommand("");
  TakeOutput();
  RequestPayload().clear();
  ReplyPayload().clear();
}

}  // namespace

void ResetCommandState() {
  ResetSolverAndTree();
  ApplyCommandState(CommandState{});
  ResetCommandPlumbing();
}

}  // namespace skarvel::frontend
