// A whole tree that a client built or loaded, set aside while this process serves a
// master as its worker: the master finds a worker without a tree, as it would a
// freshly started one, and none of its lines (a compression level, a free_tree, a
// build) touches the client's tree. When the master leaves, the tree comes back
// with everything the front end keeps of it, for the next client.
#pragma once

namespace skarvel::frontend {

// Sets the current tree aside with its spot, lines, file marks, applied compression,
// information lines and rake; nothing without a tree or for a worker's share (which
// belongs to the master). Refused while the solver runs.
void SetTreeAside();

// Frees the current tree (a master's share) and puts the tree set aside back, with
// its record, the line tree as the lines it was built from; nothing when none was
// set aside.
void BringTreeBack();

// Drops the tree set aside (for a reset of the whole command state).
void ForgetTreeSetAside();

}  // namespace skarvel::frontend
