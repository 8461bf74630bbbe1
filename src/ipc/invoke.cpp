#include "ipc/invoke.h"

#include <mutex>

struct Resolver::State {
  std::mutex mutex;
  bool answered = false;
  Deliver deliver;
};

Resolver::Resolver(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

// Each answer takes the delivery out under the lock, so exactly one answer goes out; it is
// delivered unlocked, so a delivery may itself answer other calls.
void Resolver::answer(Result<Json> result) const {
  if (!state_) return;
  Deliver deliver;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->answered) return;
    state_->answered = true;
    deliver = std::move(state_->deliver);
  }
  if (deliver) deliver(std::move(result));
}

void Resolver::resolve(Json value) const { answer(Result<Json>(std::move(value))); }

void Resolver::reject(std::string sentence) const { answer(fail(std::move(sentence))); }

bool Resolver::answered() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}
