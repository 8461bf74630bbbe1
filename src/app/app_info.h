// The application's fixed facts that several of its parts print or compare.
#pragma once

inline constexpr const char* kProductName = "Quelto";
inline constexpr const char* kAppVersion = "0.1.0";
