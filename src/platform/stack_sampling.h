// Call-stack samples of another thread of this process, for stall reports. The sampled thread is
// interrupted by a real-time signal whose handler only copies its registers and the used part of
// its stack into a buffer prepared beforehand; the copy is unwound (libunwind) and named (dladdr)
// after the thread runs again, so nothing that allocates or locks runs while it is held.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "core/result.h"

// A thread that can be sampled: its kernel thread id and the bounds of its stack.
struct WatchedThread {
  pid_t tid = 0;
  uintptr_t stack_low = 0;
  uintptr_t stack_high = 0;
};

// The calling thread as a WatchedThread; fails when its stack bounds cannot be read or are not in
// order.
Result<WatchedThread> watch_current_thread();

inline constexpr size_t kMaxSampledFrames = 160;
inline constexpr size_t kMaxStackCopy = 16u << 20;
inline constexpr size_t kStackCopyMargin = 65552;  // 64 KiB of margin plus 16 bytes

// One sample: lines "  {i:>3}  {description}" from the interrupted instruction (frame 0) up
// through its callers, joined with "\n"; or the single line "  (no stack: {error})". `stop_limit`
// bounds the wait for the thread to take the signal (a thread that blocks it, or is gone, cannot be
// stopped).
std::string capture_thread_stack(const WatchedThread& thread,
                                 std::chrono::milliseconds stop_limit = std::chrono::seconds(2));

// The name of one code address, in one of three forms:
//   "0x{address:012x}  ?"                                  outside any loaded image
//   "0x{address:012x}  {module}  {export} + {offset}"      nearest exported function, decimal offset
//   "0x{address:012x}  {module}  + 0x{rva:x}"              no export names it: offset in the image
// The lookup uses address - 1, since a return address points behind its call.
std::string describe_code_address(uintptr_t address);

// The frame line of frame `index`.
std::string stack_frame_line(size_t index, std::string_view description);
