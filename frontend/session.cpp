#include "frontend/session.h"

#include <utility>

#include "engine/distributed/subgame_registry.h"
#include "engine/solver_thread.h"
#include "frontend/server_mode.h"
#include "frontend/startup_state.h"
#include "frontend/tree_state.h"
#include "storage/io/stored_file.h"

namespace skarvel::frontend {

namespace {

struct Session {
  CommandState commands;
  DetachedTree tree;
  storage::ReceivedFile upload;
};

// The plain client's session while a master's is open; empty otherwise. Never
// destroyed: a tree must not be freed after the engine's own statics at exit.
Session& Aside() {
  static Session& aside = *new Session;
  return aside;
}

}  // namespace

bool MasterSessionOpen() { return engine::IsWorker(); }

void BeginMasterSession(int32_t index, std::vector<double> weights) {
  if (!MasterSessionOpen()) {
    RefuseWhileSolving();
    // What may fail comes before anything changes: the copy of the plain command
    // state, then the start-up state, applied whole or not at all.
    CommandState plain = CurrentCommandState();
    RestoreStartupState();
    // Nothing below fails: no solve runs.
    Session& aside = Aside();
    aside.commands = std::move(plain);
    aside.tree = DetachTree();
    if (command_server != nullptr) aside.upload = command_server->TakeReceivedFile();
  }
  engine::SetWorkerIdentity(index, std::move(weights));
}

void EndMasterSession() {
  if (!MasterSessionOpen()) return;
  // A worker runs no solve of its own, but a client that typed init_worker may have
  // started one: it goes with the master's tree.
  if (engine::SolverIsRunning()) engine::RequestSolverStop();
  engine::WaitSolverEnd();
  DropTree();  // the master's tree and record
  if (command_server != nullptr) command_server->ForgetReceivedFile();
  // The plain session comes back from its place aside, which is emptied only once it
  // is back: its command state first, the one step that may fail (and then changes
  // nothing); then its tree, whose pot the accuracy targets follow, and its upload,
  // which cannot fail with no solve running.
  Session& aside = Aside();
  ApplyCommandState(std::move(aside.commands));
  ReinstateTree(std::move(aside.tree));
  if (command_server != nullptr) command_server->RestoreReceivedFile(std::move(aside.upload));
  aside = Session();
  engine::ResetWorkerIdentity();
}

void DropMasterSession() {
  Session& aside = Aside();
  DropDetachedTree(std::move(aside.tree));
  aside = Session();
  engine::ResetWorkerIdentity();
}

void ForgetUploadSetAside() { Aside().upload = storage::ReceivedFile(); }

}  // namespace skarvel::frontend
