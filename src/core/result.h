// Results with an error sentence: every fallible call returns one; the caller passes it on with TRY
// or handles it. The sentence is the one the person reads.
#pragma once
#include <expected>
#include <string>
#include <utility>

template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

// The failure of a Result: `return fail("The file could not be read.");`
inline std::unexpected<std::string> fail(std::string sentence) { return std::unexpected(std::move(sentence)); }

inline Status ok() { return {}; }

// Early return: TRY(expr) yields the value of a successful Result, or returns its error from the
// enclosing function (which must return some Result). Works for Result<void> too.
#define TRY(expr)                                                   \
  ({                                                                \
    auto&& try_result_ = (expr);                                    \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                 \
  })
