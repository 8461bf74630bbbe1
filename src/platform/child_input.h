// The child-input writer: a thread body that hands a started child its whole standard input and
// then closes it, so the child sees the end of its input.
#pragma once
#include <string>

// Writes every byte to `fd` (a pipe to the child's standard input, or -1 for none), repeating
// interrupted writes and stopping at the first other failure or at a write that takes nothing; closes
// `fd` in every case. A child that ended or closed its input early is not an error here, and the
// broken pipe never raises SIGPIPE in the workbench.
void write_child_input(int fd, std::string bytes);
