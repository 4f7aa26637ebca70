#include "frontend/state_reset.h"

#include "engine/distributed/subgame_registry.h"
#include "engine/rake.h"
#include "engine/settings.h"
#include "engine/solver_thread.h"
#include "frontend/compression.h"
#include "frontend/output.h"
#include "frontend/server_mode.h"
#include "frontend/startup_state.h"
#include "frontend/stdout_redirect.h"
#include "frontend/tree_aside.h"
#include "frontend/tree_build.h"
#include "frontend/tree_state.h"
#include "frontend/workers.h"

namespace skarvel::frontend {

namespace {

void ResetSolverAndTree() {
  if (engine::SolverIsRunning()) engine::RequestSolverStop();
  engine::WaitSolverEnd();
  DisconnectWorkers();
  engine::ResetWorkerIdentity();
  ReleaseTree();
  ForgetTreeSetAside();
  // What the front end keeps of the last tree besides the command state.
  tree_spot = {};
  actual_compression = kCompressionNone;
  engine::SetRakeParams(0, 0);
}

// What no command state holds: the line that runs, its output, the payloads, and
// standard output.
void ResetCommandPlumbing() {
  SetCurrentCommand("");
  TakeOutput();
  RestoreStdout();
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
