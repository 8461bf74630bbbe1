/*
 * Lifts the process's soft open-file limit up to its hard limit and reports the change through
 * diag. The result keeps both soft limits. They are equal when the soft limit already stood at the
 * hard one, and report_open_file_limit then prints nothing.
 */
#include "app/entry.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "core/diag.h"

Result<OpenFileLimit> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail(std::strerror(errno));
  OpenFileLimit out{limit.rlim_cur, limit.rlim_cur};
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return fail(std::strerror(errno));
    out.new_limit = raised.rlim_cur;
  }
  return out;
}

void report_open_file_limit() {
  auto raised = raise_open_file_limit();
  if (!raised) {
    diag("open file limit not raised: " + raised.error());
  } else if (raised->new_limit > raised->old_limit) {
    diag("open files " + std::to_string(raised->old_limit) + " -> " + std::to_string(raised->new_limit));
  }
}
