// Process entry pieces that tests call directly.
#pragma once
#include <string>
#include <variant>

#include "core/result.h"

struct OpenFileLimit {
  unsigned long long old_limit = 0;
  unsigned long long new_limit = 0;
};

// Raises the soft open-file limit to the hard one; the old and new soft limits, or the reason.
Result<OpenFileLimit> raise_open_file_limit();

// Step 1 of the entry: raises the limit and prints its line (only when it grew, or the reason).
void report_open_file_limit();
