// The six shared states, registered once at start-up in this order: Runs, RendererOwner,
// AcpSessions, Servers, Resources, DetachedAgents. Each is defined by the subsystem that owns it
// (in that folder's services.h); here they are only named, and kept in a registry by type.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

struct Runs;
struct RendererOwner;
struct AcpSessions;
struct Servers;
struct Resources;
struct DetachedAgents;

class SharedStates {
 public:
  // Registers a state; a second registration of the same type is refused (returns false).
  template <class T>
  bool put(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state))).second;
  }
  // The registered state of type T, or null when none is registered.
  template <class T>
  T* get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};
