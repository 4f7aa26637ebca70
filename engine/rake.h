// The rake of the built tree, as the payoff evaluation reads it. Every tree build
// starts without rake; set_rake sets it while the solver may run.
#pragma once

namespace skarvel::engine {

// Stores rate and cap as floats; the rake applies only when both are non-zero
// (a NaN counts as zero).
void SetRakeParams(double rate, double cap);

float RakeRate();
float RakeCap();
bool RakeOn();

}  // namespace skarvel::engine
