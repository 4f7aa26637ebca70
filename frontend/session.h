// A server's session: what its client's lines have made of the process (the command
// state, the tree with its record, the upload the client sent). A master that takes
// the server as its worker (init_worker) gets a session of its own: the plain
// session is set aside whole as the master comes, the master's starts from the
// start-up state (as a freshly started worker with this command line), and when the
// master leaves nothing of its session stays and the plain one comes back whole.
#pragma once

namespace skarvel::frontend {

// Sets the session now aside and starts the master's from the start-up state,
// without a tree or an upload. Refused while the solver runs; a failure changes
// nothing.
void SetSessionAside();

// Ends the master's session: stops a solve of its own, if any, and lets its tree,
// its upload, its worker identity and its command state go; then brings back the
// session set aside (without one, the start-up state).
void EndMasterSession();

// Drops the session set aside (for a reset of the whole command state).
void ForgetSessionSetAside();

// Lets the upload of the session set aside go (its file is removed): before the
// process ends.
void ForgetUploadSetAside();

}  // namespace skarvel::frontend
