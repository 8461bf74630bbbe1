#include "platform/stack_sampling.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <regex>
#include <thread>

#include <fmt/format.h>

// Exported (the test binary links with -rdynamic), so samples name these frames.
extern "C" __attribute__((noinline)) void quelto_test_sampled_wait(std::atomic<bool>* stop) {
  while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  asm volatile("");
}
extern "C" __attribute__((noinline)) void quelto_test_sampled_outer(std::atomic<bool>* stop) {
  quelto_test_sampled_wait(stop);
  asm volatile("");
}

namespace {

__attribute__((noinline)) int local_only_function(int x) {
  asm volatile("");
  return x * 3 + 1;
}

// A thread that sleeps inside our own functions until told to stop.
struct SleepingThread {
  std::atomic<bool> stop{false};
  std::atomic<bool> ready{false};
  WatchedThread watched;
  std::thread thread;
  explicit SleepingThread(bool block_sampling = false) {
    thread = std::thread([this, block_sampling] {
      if (block_sampling) {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
      }
      watched = watch_current_thread().value();
      ready = true;
      quelto_test_sampled_outer(&stop);
    });
    while (!ready) std::this_thread::yield();
  }
  ~SleepingThread() {
    stop = true;
    thread.join();
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A sleeping thread: frames numbered from 0, the system library's wait first (named by its export
// with a small offset), then our own exported frames, each line in one of the three forms.
TEST(StackSampling, SleepingThreadGivesNamedFrames) {
  SleepingThread sleeper;
  std::string sample = capture_thread_stack(sleeper.watched);
  auto lines = lines_of(sample);
  ASSERT_GE(lines.size(), 4u) << sample;
  const std::regex line_form(R"(  +\d+  0x[0-9a-f]{12}  (\?|\S+  (\S+ \+ \d+|\+ 0x[0-9a-f]+)))");
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], line_form)) << lines[i];
    EXPECT_EQ(lines[i].substr(0, 5), fmt::format("  {:>3}", i)) << lines[i];
  }
  EXPECT_NE(lines[0].find("libc.so.6  "), std::string::npos) << sample;
  EXPECT_NE(sample.find("nanosleep + "), std::string::npos) << sample;
  size_t wait = sample.find("quelto_test_sampled_wait + ");
  size_t outer = sample.find("quelto_test_sampled_outer + ");
  ASSERT_NE(wait, std::string::npos) << sample;
  ASSERT_NE(outer, std::string::npos) << sample;
  EXPECT_LT(wait, outer) << "callers follow the callee";
  // The sampled thread goes on running after the sample.
  EXPECT_FALSE(sleeper.stop.load());
}

// The sample's failures are single lines.
TEST(StackSampling, FailuresAreOneLine) {
  {
    SleepingThread blocked(/*block_sampling=*/true);
    EXPECT_EQ(capture_thread_stack(blocked.watched, std::chrono::milliseconds(100)),
              "  (no stack: the thread could not be stopped)");
  }
  {
    SleepingThread sleeper;
    WatchedThread wrong = sleeper.watched;
    // Bounds that do not hold the thread's stack pointer.
    static char elsewhere[4096];
    wrong.stack_low = reinterpret_cast<uintptr_t>(elsewhere);
    wrong.stack_high = wrong.stack_low + sizeof elsewhere;
    EXPECT_EQ(capture_thread_stack(wrong), "  (no stack: its stack pointer lies outside its stack)");
    // A later sample of the same thread works again.
    EXPECT_NE(capture_thread_stack(sleeper.watched).find("quelto_test_sampled_wait"), std::string::npos);
  }
}

// Naming addresses: exports with a decimal offset, functions without an export by their offset in
// the image, anything outside an image as "?". The lookup uses the address minus one, so a return
// address right behind a call still names the calling function.
TEST(StackSampling, DescribeCodeAddress) {
  auto exported = reinterpret_cast<uintptr_t>(&quelto_test_sampled_wait);
  auto libc_export = reinterpret_cast<uintptr_t>(&::abort);
  auto local = reinterpret_cast<uintptr_t>(&local_only_function);
  auto heap = std::make_unique<char[]>(64);
  auto heap_address = reinterpret_cast<uintptr_t>(heap.get());
  ASSERT_EQ(local_only_function(1), 4);

  struct Case {
    uintptr_t address;
    std::regex form;
  };
  const Case cases[] = {
      {exported + 1, std::regex(fmt::format("0x{:012x}  test_app  quelto_test_sampled_wait \\+ 1", exported + 1))},
      {exported + 9, std::regex(fmt::format("0x{:012x}  test_app  quelto_test_sampled_wait \\+ 9", exported + 9))},
      {libc_export + 4, std::regex(fmt::format("0x{:012x}  libc\\.so\\.6  \\S*abort \\+ 4", libc_export + 4))},
      {local + 2, std::regex(fmt::format("0x{:012x}  test_app  \\+ 0x[0-9a-f]+", local + 2))},
      {heap_address, std::regex(fmt::format("0x{:012x}  \\?", heap_address))},
      {0x10, std::regex("0x000000000010  \\?")},
  };
  for (const Case& c : cases) {
    std::string text = describe_code_address(c.address);
    EXPECT_TRUE(std::regex_match(text, c.form)) << text;
  }
}

}  // namespace
