/*
 * Turns the accuracy settings into absolute and relative targets using the current pot and passes
 * them to the engine. New settings take effect only once one of the update functions runs.
 */
#include "frontend/accuracy.h"

#include "engine/settings.h"
#include "frontend/output.h"
#include "frontend/settings.h"
#include "frontend/situation.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {

constinit double target_accuracy = 0;
constinit bool accuracy_is_fraction = false;
constinit double recalc_fractions[3] = {0, 0, 0};

double AccuracyPot() { return TreePresent() ? TreePot() : Pot(); }

void RecomputeAccuracyTargets() {
  const double pot = AccuracyPot();
  // With a pot of 200, a fraction of 0.01 gives absolute 2, and an absolute setting of 5 gives
  // relative 0.025.
  const double absolute = accuracy_is_fraction ? target_accuracy * pot : target_accuracy;
  const double relative = accuracy_is_fraction ? target_accuracy : target_accuracy / pot;
  engine::SetAccuracyTargets(absolute, relative);
  engine::SetRecalcTargets(recalc_fractions[0] * pot, recalc_fractions[1] * pot, recalc_fractions[2] * pot);
}

void UpdateAccuracy() {
  // Comes first because the printed values are read back from the engine.
  RecomputeAccuracyTargets();
  if (verbosity_level > 0)
    PrintOut("[accuracy %.6g (%.6g fraction)]\n", engine::AbsoluteAccuracyTarget(), engine::RelativeAccuracyTarget());
}

}  // namespace skarvel::frontend
