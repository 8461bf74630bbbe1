// What other subsystems use of the agent print-mode runs.
#pragma once

// The shared state of print-mode runs (start gates and live run records keyed by run id); filled
// when the runs land.
struct Runs {};
