// A value behind a mutex that marks itself poisoned when a holder unwinds by exception. Later
// lockers then get an error instead of a half-changed value; each caller turns that into the
// sentence its own operation gives ("poisoned lock: another task failed inside", "... lock poisoned").
#pragma once
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "core/result.h"

inline constexpr const char* kPoisonedTask = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  class Locked {
   public:
    Locked(Locked&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), unwinding_(other.unwinding_) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    Locked& operator=(Locked&&) = delete;
    ~Locked() {
      if (owner_ && std::uncaught_exceptions() > unwinding_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Locked(Guarded* owner)
        : owner_(owner), lock_(owner->mutex_), unwinding_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  Guarded() = default;
  template <class... A>
  explicit Guarded(std::in_place_t, A&&... args) : value_(std::forward<A>(args)...) {}

  // Locks the value; a poisoned value gives the caller's sentence.
  Result<Locked> lock(const char* poisoned_sentence = kPoisonedTask) {
    Locked held(this);
    if (poisoned_) return fail(poisoned_sentence);
    return held;
  }

  bool poisoned() const { return poisoned_; }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // written and read only under mutex_
  T value_{};
};
