// Pseudo-terminals: a master we read and write, a slave that becomes a shell's controlling
// terminal and its standard streams.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/result.h"
#include "platform/os.h"

struct PtyPair {
  UniqueFd master;  // close-on-exec; blocking
  UniqueFd slave;   // close-on-exec; the spawner maps it to the child's 0, 1 and 2
};

// Opens a pseudo-terminal of cols x rows with UTF-8 input editing; the error is the system's text.
Result<PtyPair> open_pty(uint16_t cols, uint16_t rows);

// Sets the window size of the terminal behind `master`; the foreground group gets SIGWINCH.
Status resize_pty(int master, uint16_t cols, uint16_t rows);

// Writes all bytes to `fd`, retrying interrupted and partial writes; blocks while the terminal's
// input queue is full.
Status pty_write_all(int fd, std::span<const uint8_t> bytes);

// The master side of a terminal, shared by its reader, its writer and its console handle; the
// descriptor closes when the last holder lets go.
struct PtyMaster {
  UniqueFd fd;
};
using PtyMasterRef = std::shared_ptr<PtyMaster>;

// A counter descriptor that one thread signals and another waits on beside the master.
Result<UniqueFd> make_event_fd();
void signal_event_fd(int fd);
