// Assembling and running the desktop application.
#pragma once

// Assembles the application (shell, handlers, shared states, view-commands thread, command
// bodies, configuration) and runs the event loop; returns the process's exit code.
int run_application(int argc, char** argv);
