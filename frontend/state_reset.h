// Back to the state of a program that has run no command: for tests and the fuzz
// targets, which run many command sequences in one process, each from the same start.
#pragma once

namespace skarvel::frontend {

// Stops and waits for a running solver, closes the worker connections and forgets
// the worker identity, frees the game tree with its record, a session set aside and
// the line tree, and puts back every
// setting a command changes to its start-up value: ranges, board, pot, deck
// distribution, isomorphism flags, low card, hole-card rule, hand-type order,
// compression, scheduler, accuracy and re-solve targets, rake, thread count and the
// other solver and evaluator settings, performance counting, tree information lines,
// script variables (all removed), labels and if-skipping, the end string, the
// command output (dropped), standard output (back from a redirection) and the
// server payloads. The command-line switches (verbosity, echo, colour, ok lines,
// terminate-on-error) stay as they are.
void ResetCommandState();

}  // namespace skarvel::frontend
