#pragma once
// The registry of application states: one shared instance per type, registered by the start-up
// step and looked up by commands on any thread.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace tolvanmere::commands {

class AppStates {
 public:
  // Registers `state` under its type. A type that is already registered keeps its first state,
  // so a command never sees its state replaced under it; the answer is then false.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::unique_lock lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  // The state registered under type T, or null when there is none.
  template <class T>
  std::shared_ptr<T> get() const {
    std::shared_lock lock(mutex_);
    auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tolvanmere::commands
