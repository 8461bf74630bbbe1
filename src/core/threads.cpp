/*
 * Starts detached, named pthreads and keeps a table from kernel thread id to full name.
 * spawn_named_thread() hands a heap Start to thread_main(), which names the thread, registers it,
 * runs the body and unregisters it through Forget. thread_name_of() checks the table first and
 * then the kernel's comm file.
 */
#include "core/threads.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct NameTable {
  std::mutex mutex;
  std::map<pid_t, std::string> names;
};

NameTable& table() {
  static NameTable* t = new NameTable;  // never destroyed: detached threads may outlive exit
  return *t;
}

struct Start {
  std::string name;
  std::function<void()> body;
};

// Removes the thread from the table when its body ends, also by exception.
struct Forget {
  pid_t tid;
  ~Forget() {
    std::lock_guard lock(table().mutex);
    table().names.erase(tid);
  }
};

void* thread_main(void* raw) {
  // Takes ownership of the Start allocated by spawn_named_thread(); it is freed when the thread's
  // function returns.
  std::unique_ptr<Start> start(static_cast<Start*>(raw));
  name_this_thread(start->name);
  Forget forget{this_thread_id()};
  start->body();
  return nullptr;
}

}  // namespace

// gettid gives the kernel id, the same number that names the entries under /proc/self/task.
pid_t this_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void name_this_thread(const std::string& name) {
  {
    std::lock_guard lock(table().mutex);
    table().names[this_thread_id()] = name;
  }
  // Linux allows 16 bytes including the terminator. A longer name would make pthread_setname_np
  // fail, so it is cut to 15 bytes.
  std::string cut = name.substr(0, 15);
  pthread_setname_np(pthread_self(), cut.c_str());
}

Status spawn_named_thread(std::string name, std::function<void()> body, size_t stack_bytes) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_bytes > 0) pthread_attr_setstacksize(&attr, stack_bytes);
  auto* start = new Start{std::move(name), std::move(body)};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The thread never started, so the Start is freed here. On success thread_main() owns it
    // instead.
    delete start;
    // pthread_create returns its error number instead of setting errno.
    return fail(std::strerror(rc));
  }
  return ok();
}

std::string thread_name_of(pid_t tid) {
  {
    std::lock_guard lock(table().mutex);
    auto it = table().names.find(tid);
    if (it != table().names.end()) return it->second;
  }
  // Threads not in the table, such as the main thread, are looked up by their kernel name. An
  // unreadable file leaves the name empty.
  std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::vector<NamedThread> named_threads() {
  std::lock_guard lock(table().mutex);
  std::vector<NamedThread> out;
  for (auto& [tid, name] : table().names) out.push_back({tid, name});
  return out;
}
