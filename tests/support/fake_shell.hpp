#pragma once
// A shell stand-in for code that shows windows and emits events: it records every call in order
// and fails the calls it is told to fail, with the text "<call> failed in the shell".
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "events/shell.hpp"

namespace tolvanmere::testing {

class FakeShell final : public events::EventEmitter, public events::WindowService {
 public:
  // Labels of the windows that exist.
  std::set<std::string, std::less<>> windows{"main"};
  // Calls that fail: "show", "hide", "unminimize", "focus", "emit".
  std::set<std::string, std::less<>> failing;

  Status emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    return note("emit", std::string(event) + " " + payload.dump());
  }
  bool exists(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return windows.contains(label);
  }
  Status show(std::string_view label) override { return note("show", label); }
  Status hide(std::string_view label) override { return note("hide", label); }
  Status unminimize(std::string_view label) override { return note("unminimize", label); }
  Status focus(std::string_view label) override { return note("focus", label); }
  Status resize(std::string_view label, int width, int height) override {
    return note("resize",
                std::string(label) + " " + std::to_string(width) + "x" + std::to_string(height));
  }

  // Records a step of the code under test among the shell calls, to check their order.
  void record(std::string step) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(step));
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  Status note(std::string_view call, std::string_view what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::string(call) + " " + std::string(what));
    if (failing.contains(call)) return fail(std::string(call) + " failed in the shell");
    return {};
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace tolvanmere::testing
