#pragma once
// What the domain code needs of the desktop shell: events to the web interface and the
// application's windows by label. The platform's web shell implements these; tests pass fakes, so
// modules that use them run headless and need no toolkit.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace tolvanmere::events {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Sends `payload`, written as compact JSON in its member order, to every window under `event`.
  virtual Status emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

class WindowService {
 public:
  virtual ~WindowService() = default;
  virtual bool exists(std::string_view label) = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  // Sets the window's size in logical pixels; its position and visibility stay as they are.
  virtual Status resize(std::string_view label, int width, int height) {
    (void)width;
    (void)height;
    return fail("resize window " + std::string(label) + ": not supported by this shell");
  }
};

}  // namespace tolvanmere::events
