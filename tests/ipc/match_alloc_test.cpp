// Matching a command name allocates nothing: global operator new is replaced in this binary by one
// that counts, on the calling thread only and only while armed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "ipc/command_table.h"

// The replacements pair malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
thread_local bool t_armed = false;
thread_local size_t t_allocations = 0;
}  // namespace

void* operator new(size_t size) {
  if (t_armed) ++t_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

TEST(NameMatch, AllocatesNothing) {
  std::vector<std::string> names;
  for (const CommandRow& row : command_rows()) {
    names.emplace_back(row.name);
    names.push_back(std::string(row.name) + " ");
    names.push_back("X" + std::string(row.name).substr(1));
  }
  for (const char* other : {"", "ab_c", "usag", "abcdefghijklmnopqrstuvwxyz_abcdefghi", "plugin:event|listen"})
    names.emplace_back(other);

  size_t found = 0, view = 0;
  t_allocations = 0;
  t_armed = true;
  for (const std::string& name : names) {
    found += find_command(name) != nullptr;
    view += is_view_command(name);
  }
  t_armed = false;
  EXPECT_EQ(t_allocations, 0u);
  EXPECT_EQ(found, command_rows().size());
  EXPECT_EQ(view, 18u);

  // The counter itself works.
  t_armed = true;
  auto* probe = new std::string(100, 'x');
  t_armed = false;
  delete probe;
  EXPECT_GT(t_allocations, 0u);
}

}  // namespace
