// What other subsystems use of the agent print-mode runs.
#pragma once

// The shared state of print-mode runs (start gates and live run records keyed by run id); filled
// when the runs land.
struct Runs {};

// Stops every run. The run table does not exist in this build, so there is nothing to stop yet.
inline void stop_all_runs(Runs&) {}
