// A single-use reply channel between a waiting caller and work done elsewhere (the main thread, a
// completion callback). Senders may be copied; the first send wins and later ones are dropped. When
// the last sender goes away without sending, the caller's wait ends at once, as a time-out.
#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

template <class T>
class ReplySender;

template <class T>
class ReplyChannel {
 public:
  ReplyChannel() : state_(std::make_shared<State>()) {}

  ReplySender<T> sender() const { return ReplySender<T>(state_); }

  // The reply, or nothing when the wait ran out or every sender was dropped.
  std::optional<T> wait(std::chrono::steady_clock::duration limit) const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, limit, [&] { return state_->value.has_value() || state_->senders == 0; });
    if (!state_->value) return std::nullopt;
    return std::move(state_->value);
  }

  // True once a reply arrived (without waiting).
  bool has_reply() const {
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value();
  }

 private:
  friend class ReplySender<T>;
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool sent = false;
    int senders = 0;
  };
  std::shared_ptr<State> state_;
};

template <class T>
class ReplySender {
 public:
  ReplySender() = default;
  ReplySender(const ReplySender& other) : state_(other.state_) { join(); }
  ReplySender(ReplySender&& other) noexcept : state_(std::move(other.state_)) {}
  ReplySender& operator=(ReplySender other) {
    leave();
    state_ = std::move(other.state_);
    return *this;
  }
  ~ReplySender() { leave(); }

  // Sends the reply; false when a reply was already sent (this one is dropped).
  bool send(T value) const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (state_->sent) return false;
    state_->sent = true;
    state_->value = std::move(value);
    state_->changed.notify_all();
    return true;
  }

 private:
  friend class ReplyChannel<T>;
  using State = typename ReplyChannel<T>::State;
  explicit ReplySender(std::shared_ptr<State> state) : state_(std::move(state)) { join(); }
  void join() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void leave() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->changed.notify_all();
    }
    state_.reset();
  }
  std::shared_ptr<State> state_;
};
