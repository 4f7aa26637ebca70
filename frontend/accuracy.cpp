#include "frontend/accuracy.h"

#include "engine/settings.h"
#include "frontend/output.h"
#include "frontend/settings.h"
#include "frontend/situation.h"

namespace skarvel::frontend {

constinit double target_accuracy = 0;
constinit bool accuracy_is_fraction = false;

void UpdateAccuracy() {
  const double pot = Pot();
  const double absolute = accuracy_is_fraction ? target_accuracy * pot : target_accuracy;
  const double relative = accuracy_is_fraction ? target_accuracy : target_accuracy / pot;
  engine::SetAccuracyTargets(absolute, relative);
  if (verbosity_level > 0) PrintOut("[accuracy %.6g (%.6g fraction)]\n", absolute, relative);
}

}  // namespace skarvel::frontend
