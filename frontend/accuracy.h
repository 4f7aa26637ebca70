// The accuracy setting of set_accuracy and the solver targets derived from it and the pot.
#pragma once

namespace skarvel::frontend {

extern double target_accuracy;     // the last value given to set_accuracy
extern bool accuracy_is_fraction;  // that value was a fraction of the pot
// The fractions of the pot given to set_recalc_accuracy: flop, turn, river.
extern double recalc_fractions[3];

// The pot the targets are of: the built tree's, which a later set_pot leaves as it
// is, or the set pot while no tree is built.
double AccuracyPot();

// Recomputes the solver's absolute and relative accuracy targets and its re-solve
// targets from the settings and AccuracyPot, and hands them to the engine; with
// verbosity, prints the accuracy targets.
void UpdateAccuracy();
// The same without output: for a tree installed or freed, whose pot the targets follow.
void RecomputeAccuracyTargets();

}  // namespace skarvel::frontend
