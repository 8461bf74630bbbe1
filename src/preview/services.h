// What other subsystems use of the dev servers and previews.
#pragma once

// The shared state of dev servers keyed by project id; filled when the dev servers land.
struct Servers {};
