// The text of a failed system call: the system's message followed by " (os error N)".
#pragma once
#include <string>

std::string sys_error_text(int error_number);
