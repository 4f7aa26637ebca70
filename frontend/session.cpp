#include "frontend/session.h"

#include <optional>
#include <utility>

#include "engine/distributed/subgame_registry.h"
#include "engine/settings.h"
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

// The plain client's session while a master uses the process as its worker. Never
// destroyed: a tree must not be freed after the engine's own statics at exit.
std::optional<Session>& Aside() {
  static std::optional<Session>& aside = *new std::optional<Session>;
  return aside;
}

// The tree first: its accuracy targets follow the pot of the tree the command state
// finds. Refused, as a whole, only while a solve runs.
void Resume(Session&& session) {
  ReinstateTree(std::move(session.tree));
  if (command_server != nullptr) command_server->RestoreReceivedFile(std::move(session.upload));
  ApplyCommandState(std::move(session.commands));
}

}  // namespace

void SetSessionAside() {
  RefuseWhileSolving();
  if (Aside()) return;
  Session plain;
  plain.commands = CurrentCommandState();  // a copy: may fail, before anything changes
  plain.tree = DetachTree();
  if (command_server != nullptr) plain.upload = command_server->TakeReceivedFile();
  try {
    RestoreStartupState();
  } catch (...) {
    Resume(std::move(plain));
    throw;
  }
  Aside() = std::move(plain);
}

void EndMasterSession() {
  // A worker runs no solve of its own, but a client that typed init_worker may have
  // started one: it goes with the master's tree.
  if (engine::SolverIsRunning()) engine::RequestSolverStop();
  engine::WaitSolverEnd();
  DropTree();  // the master's tree and record
  if (command_server != nullptr) command_server->ForgetReceivedFile();
  engine::ResetWorkerIdentity();
  if (!Aside()) {
    RestoreStartupState();
    return;
  }
  Session plain = std::move(*Aside());
  Aside().reset();
  Resume(std::move(plain));
}

void ForgetSessionSetAside() {
  if (!Aside()) return;
  DropDetachedTree(std::move(Aside()->tree));
  Aside().reset();
}

void ForgetUploadSetAside() {
  if (Aside()) Aside()->upload = storage::ReceivedFile();
}

}  // namespace skarvel::frontend
