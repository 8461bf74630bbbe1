// Diagnostics: single lines on standard error beginning "quelto: ".
#pragma once
#include <string_view>

// Writes "quelto: " + text + "\n" in one write, so lines of several threads never interleave.
void diag(std::string_view text);
// Writes text + "\n" as it stands, for the few lines that have no prefix.
void diag_line(std::string_view text);
