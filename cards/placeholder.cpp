// Returns the constant 1 and touches no state.
int skarvel_placeholder() { return 1; }
