// Threads started with a name. Linux keeps only 15 bytes of a thread's name, so the full name is
// kept in a table of our own for stall reports; the OS thread gets the cut name.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

struct NamedThread {
  pid_t tid = 0;
  std::string name;
};

// Starts a detached thread named `name` running `body`; stack_bytes 0 keeps the platform default.
// Fails with the system's reason when the thread cannot start.
Status spawn_named_thread(std::string name, std::function<void()> body, size_t stack_bytes = 0);

// Names the calling thread (our table and the OS, cut to 15 bytes).
void name_this_thread(const std::string& name);

// The full name of a live thread of ours, or the OS's name, or "".
std::string thread_name_of(pid_t tid);

// Every live named thread.
std::vector<NamedThread> named_threads();

pid_t this_thread_id();
