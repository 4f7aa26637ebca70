// The accuracy setting of set_accuracy and the solver targets derived from it and the pot.
#pragma once

namespace skarvel::frontend {

extern double target_accuracy;     // the last value given to set_accuracy
extern bool accuracy_is_fraction;  // that value was a fraction of the pot

// Recomputes the solver's absolute and relative accuracy targets from the setting
// and the current pot, and hands them to the engine.
void UpdateAccuracy();

}  // namespace skarvel::frontend
