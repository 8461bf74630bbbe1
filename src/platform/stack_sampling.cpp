#include "platform/stack_sampling.h"

#include <dlfcn.h>
#include <libunwind.h>
#include <link.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace {

constexpr const char* kNotStopped = "the thread could not be stopped";
constexpr const char* kNoRegisters = "its registers could not be read";
constexpr const char* kOutsideStack = "its stack pointer lies outside its stack";

// The real-time signal that interrupts a sampled thread (an offset from SIGRTMIN, past the ones
// threading libraries commonly take).
constexpr int kSampleSignalOffset = 6;
int sample_signal() { return SIGRTMIN + kSampleSignalOffset; }

constexpr size_t kWalkMargin = 64 * 1024;

// The one sample in flight. The sampler arms it; the handler on the sampled thread claims it
// (armed -> copying), fills it and marks it done. A sampler that gives up takes it back from armed
// to idle, so a late signal finds nothing to fill.
enum SlotState : int { kIdle, kArmed, kCopying, kDone };

struct SampleSlot {
  std::atomic<int> state{kIdle};
  pid_t tid = 0;
  uintptr_t stack_low = 0;
  uintptr_t stack_high = 0;
  unsigned char* buffer = nullptr;
  size_t copy_limit = 0;  // the most stack bytes to copy
  greg_t regs[NGREG] = {};
  uintptr_t copy_start = 0;  // the stack address of the first copied byte
  size_t copy_offset = 0;    // where it lies in the buffer
  size_t copied = 0;
  bool outside = false;
  sem_t done;
};

SampleSlot g_slot;
std::mutex g_one_sample;  // one sample at a time in the whole process

// Runs on the sampled thread. Only atomics, memcpy, gettid and sem_post: all safe in a handler,
// none of them allocates or takes a lock.
void on_sample_signal(int, siginfo_t*, void* context) {
  int saved_errno = errno;
  if (g_slot.state.load(std::memory_order_acquire) == kArmed &&
      static_cast<pid_t>(::syscall(SYS_gettid)) == g_slot.tid) {
    int expected = kArmed;
    if (g_slot.state.compare_exchange_strong(expected, kCopying, std::memory_order_acq_rel)) {
      auto* uc = static_cast<ucontext_t*>(context);
      __builtin_memcpy(g_slot.regs, uc->uc_mcontext.gregs, sizeof g_slot.regs);
      auto sp = static_cast<uintptr_t>(g_slot.regs[REG_RSP]);
      if (sp < g_slot.stack_low || sp >= g_slot.stack_high) {
        g_slot.outside = true;
      } else {
        size_t length = std::min<size_t>(g_slot.stack_high - sp, g_slot.copy_limit);
        g_slot.copy_offset = sp % 16;
        __builtin_memcpy(g_slot.buffer + g_slot.copy_offset, reinterpret_cast<const void*>(sp), length);
        g_slot.copy_start = sp;
        g_slot.copied = length;
      }
      g_slot.state.store(kDone, std::memory_order_release);
      ::sem_post(&g_slot.done);
    }
  }
  errno = saved_errno;
}

bool install_handler() {
  static bool installed = [] {
    if (::sem_init(&g_slot.done, 0, 0) != 0) return false;
    struct sigaction action {};
    action.sa_sigaction = on_sample_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&action.sa_mask);
    return ::sigaction(sample_signal(), &action, nullptr) == 0;
  }();
  return installed;
}

// Waits for the handler's post until the deadline; false on time-out.
bool wait_done(const timespec& deadline) {
  for (;;) {
    if (::sem_clockwait(&g_slot.done, CLOCK_MONOTONIC, &deadline) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void wait_done_forever() {
  while (::sem_wait(&g_slot.done) != 0 && errno == EINTR) {
  }
}

// ---- Unwinding the copy ----------------------------------------------------------------------

struct ReadableRange {
  uintptr_t begin, end;
};

// What the unwinder reads: the copied stack, the copied registers, and the loaded images (their
// code and unwind tables are read in place; they stay mapped while the thread runs on).
struct StackCopy {
  const unsigned char* bytes = nullptr;  // the first copied byte
  uintptr_t start = 0;
  size_t length = 0;
  const greg_t* regs = nullptr;
  std::vector<ReadableRange> images;
};

int collect_image(dl_phdr_info* info, size_t, void* data) {
  auto* ranges = static_cast<std::vector<ReadableRange>*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_R)) continue;
    uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
    ranges->push_back({begin, begin + ph.p_memsz});
  }
  return 0;
}

bool read_word(const StackCopy& copy, unw_word_t address, unw_word_t* value) {
  if (address >= copy.start && address + sizeof *value <= copy.start + copy.length) {
    std::memcpy(value, copy.bytes + (address - copy.start), sizeof *value);
    return true;
  }
  for (const ReadableRange& range : copy.images) {
    if (address >= range.begin && address + sizeof *value <= range.end) {
      std::memcpy(value, reinterpret_cast<const void*>(address), sizeof *value);
      return true;
    }
  }
  // Anything else is read through the kernel, which answers a bad address with an error instead of
  // a fault.
  iovec local{value, sizeof *value};
  iovec remote{reinterpret_cast<void*>(address), sizeof *value};
  return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof *value);
}

int register_index(unw_regnum_t reg) {
  switch (reg) {
    case UNW_X86_64_RAX: return REG_RAX;
    case UNW_X86_64_RDX: return REG_RDX;
    case UNW_X86_64_RCX: return REG_RCX;
    case UNW_X86_64_RBX: return REG_RBX;
    case UNW_X86_64_RSI: return REG_RSI;
    case UNW_X86_64_RDI: return REG_RDI;
    case UNW_X86_64_RBP: return REG_RBP;
    case UNW_X86_64_RSP: return REG_RSP;
    case UNW_X86_64_R8: return REG_R8;
    case UNW_X86_64_R9: return REG_R9;
    case UNW_X86_64_R10: return REG_R10;
    case UNW_X86_64_R11: return REG_R11;
    case UNW_X86_64_R12: return REG_R12;
    case UNW_X86_64_R13: return REG_R13;
    case UNW_X86_64_R14: return REG_R14;
    case UNW_X86_64_R15: return REG_R15;
    case UNW_X86_64_RIP: return REG_RIP;
    default: return -1;
  }
}

unw_accessors_t* local_accessors() { return unw_get_accessors(unw_local_addr_space); }

int copy_find_proc_info(unw_addr_space_t as, unw_word_t ip, unw_proc_info_t* info, int need, void* arg) {
  return local_accessors()->find_proc_info(as, ip, info, need, arg);
}
void copy_put_unwind_info(unw_addr_space_t as, unw_proc_info_t* info, void* arg) {
  local_accessors()->put_unwind_info(as, info, arg);
}
int copy_dyn_info_list(unw_addr_space_t as, unw_word_t* list, void* arg) {
  return local_accessors()->get_dyn_info_list_addr(as, list, arg);
}
int copy_access_mem(unw_addr_space_t, unw_word_t address, unw_word_t* value, int write, void* arg) {
  if (write) return -UNW_EREADONLYREG;
  return read_word(*static_cast<const StackCopy*>(arg), address, value) ? 0 : -UNW_EINVAL;
}
int copy_access_reg(unw_addr_space_t, unw_regnum_t reg, unw_word_t* value, int write, void* arg) {
  int index = register_index(reg);
  if (write || index < 0) return -UNW_EBADREG;
  *value = static_cast<unw_word_t>(static_cast<const StackCopy*>(arg)->regs[index]);
  return 0;
}
int copy_access_fpreg(unw_addr_space_t, unw_regnum_t, unw_fpreg_t*, int, void*) { return -UNW_EBADREG; }
int copy_resume(unw_addr_space_t, unw_cursor_t*, void*) { return -UNW_EINVAL; }

struct AddressSpace {
  unw_addr_space_t as = nullptr;
  AddressSpace() {
    static unw_accessors_t accessors{copy_find_proc_info, copy_put_unwind_info, copy_dyn_info_list,
                                     copy_access_mem,     copy_access_reg,      copy_access_fpreg,
                                     copy_resume,         nullptr};
    as = unw_create_addr_space(&accessors, 0);
    if (as) unw_set_caching_policy(as, UNW_CACHE_NONE);
  }
  ~AddressSpace() {
    if (as) unw_destroy_addr_space(as);
  }
};

// The return addresses of the copy, from the interrupted instruction upwards; nothing when the
// unwinder cannot start on the copied registers.
std::optional<std::vector<uintptr_t>> walk_copy(StackCopy& copy, uintptr_t stack_high) {
  dl_iterate_phdr(collect_image, &copy.images);
  AddressSpace space;
  if (!space.as) return std::nullopt;
  unw_cursor_t cursor;
  if (unw_init_remote(&cursor, space.as, &copy) < 0) return std::nullopt;

  uintptr_t end = copy.start + copy.length;
  // A copy cut short of the stack's top holds callers' frames only partly: stop well before its end.
  uintptr_t limit = end >= stack_high || copy.length <= kWalkMargin ? end : end - kWalkMargin;
  auto ip = static_cast<uintptr_t>(copy.regs[REG_RIP]);
  auto sp = static_cast<uintptr_t>(copy.regs[REG_RSP]);
  std::vector<uintptr_t> frames;
  while (frames.size() < kMaxSampledFrames) {
    if (sp % 8 != 0 || sp < copy.start || sp >= limit || ip == 0) break;
    frames.push_back(ip);
    if (unw_step(&cursor) <= 0) break;
    unw_word_t next_ip = 0, next_sp = 0;
    if (unw_get_reg(&cursor, UNW_REG_IP, &next_ip) < 0 || unw_get_reg(&cursor, UNW_REG_SP, &next_sp) < 0) break;
    if (next_sp <= sp) break;
    ip = next_ip;
    sp = next_sp;
  }
  return frames;
}

std::string no_stack(std::string_view error) { return fmt::format("  (no stack: {})", error); }

}  // namespace

Result<WatchedThread> watch_current_thread() {
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return fail("The thread's stack could not be read.");
  void* low = nullptr;
  size_t size = 0;
  int got = ::pthread_attr_getstack(&attr, &low, &size);
  ::pthread_attr_destroy(&attr);
  if (got != 0) return fail("The thread's stack could not be read.");
  WatchedThread thread;
  thread.tid = static_cast<pid_t>(::syscall(SYS_gettid));
  thread.stack_low = reinterpret_cast<uintptr_t>(low);
  thread.stack_high = thread.stack_low + size;
  if (!(thread.stack_low < thread.stack_high)) return fail("The thread's stack bounds are not in order.");
  return thread;
}

std::string stack_frame_line(size_t index, std::string_view description) {
  return fmt::format("  {:>3}  {}", index, description);
}

std::string capture_thread_stack(const WatchedThread& thread, std::chrono::milliseconds stop_limit) {
  if (!install_handler()) return no_stack(kNotStopped);
  if (!(thread.stack_low < thread.stack_high)) return no_stack(kOutsideStack);

  // Everything the handler needs is allocated and zeroed before the thread is interrupted.
  size_t copy_limit = std::min<size_t>(thread.stack_high - thread.stack_low, kMaxStackCopy);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[copy_limit + kStackCopyMargin]());

  std::lock_guard one(g_one_sample);
  while (::sem_trywait(&g_slot.done) == 0) {
  }
  g_slot.tid = thread.tid;
  g_slot.stack_low = thread.stack_low;
  g_slot.stack_high = thread.stack_high;
  g_slot.buffer = buffer.get();
  g_slot.copy_limit = copy_limit;
  g_slot.copy_start = 0;
  g_slot.copy_offset = 0;
  g_slot.copied = 0;
  g_slot.outside = false;
  g_slot.state.store(kArmed, std::memory_order_release);

  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  auto limit_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(stop_limit).count();
  deadline.tv_sec += limit_ns / 1'000'000'000;
  deadline.tv_nsec += limit_ns % 1'000'000'000;
  if (deadline.tv_nsec >= 1'000'000'000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1'000'000'000;
  }

  if (::syscall(SYS_tgkill, ::getpid(), thread.tid, sample_signal()) != 0) {
    g_slot.state.store(kIdle, std::memory_order_release);
    return no_stack(kNotStopped);
  }
  if (!wait_done(deadline)) {
    int expected = kArmed;
    if (g_slot.state.compare_exchange_strong(expected, kIdle, std::memory_order_acq_rel))
      return no_stack(kNotStopped);
    // The handler took the sample just now; it ends quickly.
    wait_done_forever();
  }
  g_slot.state.store(kIdle, std::memory_order_release);
  if (g_slot.outside) return no_stack(kOutsideStack);

  greg_t regs[NGREG];
  std::memcpy(regs, g_slot.regs, sizeof regs);
  StackCopy copy;
  copy.bytes = buffer.get() + g_slot.copy_offset;
  copy.start = g_slot.copy_start;
  copy.length = g_slot.copied;
  copy.regs = regs;
  auto frames = walk_copy(copy, thread.stack_high);
  if (!frames) return no_stack(kNoRegisters);

  std::string text;
  for (size_t i = 0; i < frames->size(); ++i) {
    if (i) text += '\n';
    text += stack_frame_line(i, describe_code_address((*frames)[i]));
  }
  return text;
}

std::string describe_code_address(uintptr_t address) {
  uintptr_t lookup = address - 1;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(lookup), &info) == 0 || !info.dli_fname || !info.dli_fbase)
    return fmt::format("0x{:012x}  ?", address);
  std::string_view file = info.dli_fname;
  std::string_view module = file.substr(file.rfind('/') == std::string_view::npos ? 0 : file.rfind('/') + 1);
  std::string module_name = module.empty() ? "?" : std::string(module);

  // The nearest exported symbol names the address when it is the start of the function that holds
  // it (by the unwind tables), or, where the tables know no function there, when it lies less than
  // 4 KiB below.
  const char* export_name = nullptr;
  auto start = reinterpret_cast<uintptr_t>(info.dli_saddr);
  if (info.dli_sname && info.dli_saddr && start <= lookup) {
    unw_proc_info_t proc{};
    bool qualifies;
    if (unw_get_proc_info_by_ip(unw_local_addr_space, lookup, &proc, nullptr) == 0 && proc.start_ip != 0)
      qualifies = proc.start_ip == start;
    else
      qualifies = lookup - start < 4096;
    if (qualifies && std::strlen(info.dli_sname) <= 511) export_name = info.dli_sname;
  }
  if (export_name) return fmt::format("0x{:012x}  {}  {} + {}", address, module_name, export_name, address - start);
  return fmt::format("0x{:012x}  {}  + 0x{:x}", address, module_name,
                     address - reinterpret_cast<uintptr_t>(info.dli_fbase));
}
