// What other subsystems use of the application shell.
#pragma once

// The shared state of the front end that owns the workbench's runs and sessions; filled when
// front-end recovery lands.
struct RendererOwner {};
