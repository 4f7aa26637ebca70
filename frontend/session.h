// A server's session: what its client's lines have made of the process (the command
// state, the tree with its record, the upload the client sent). A master that takes
// the server as its worker (init_worker from its connection) gets a session of its
// own: the plain session is set aside whole as the master comes, the master's starts
// from the start-up state (as a freshly started worker with this command line), and
// when the master leaves nothing of its session stays and the plain one comes back
// whole.
//
// A master's session is open exactly while the process is a worker
// (engine::IsWorker): only BeginMasterSession makes it one, and only EndMasterSession
// and DropMasterSession make it none.
#pragma once

#include <cstdint>
#include <vector>

namespace skarvel::frontend {

// Whether a master's session is open.
bool MasterSessionOpen();

// Opens a master's session: sets the session now aside, starts the master's from the
// start-up state, without a tree or an upload, and makes the process worker `index`
// of workers of these weights. With a master's session open already, only the
// worker's place changes. Refused while the solver runs; a failure changes nothing.
void BeginMasterSession(int32_t index, std::vector<double> weights);

// Ends the master's session, if one is open: stops a solve of its own, if any, and
// lets its tree, its upload, its worker identity and its command state go; then
// brings back the session set aside. When the plain session cannot come back (its
// output cannot go where it went), the master's session stays open, the plain one
// still set aside whole, and a later call ends it.
void EndMasterSession();

// Ends a master's session, if one is open, without bringing the plain one back: the
// session set aside goes (for a reset of the whole command state). Refused while the
// solver runs.
void DropMasterSession();

// Lets the upload of the session set aside go (its file is removed): before the
// process ends.
void ForgetUploadSetAside();

}  // namespace skarvel::frontend
