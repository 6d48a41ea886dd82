#pragma once
// The start-up check of a hook set: a module that takes optional function objects names the ones
// it cannot do without, so that a hook the wiring forgot stops start-up with its name instead of
// turning a feature off in silence.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::util {

struct RequiredHook {
  std::string_view name;
  bool set = false;
};

// The names of the hooks that are not set, in the order given.
inline std::vector<std::string_view> unset_hooks(std::initializer_list<RequiredHook> hooks) {
  std::vector<std::string_view> unset;
  for (const RequiredHook& hook : hooks) {
    if (!hook.set) unset.push_back(hook.name);
  }
  return unset;
}

inline void append_unset(std::vector<std::string_view>& to,
                         const std::vector<std::string_view>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// "<set>: required hooks not set: a, b", or success when `unset` is empty.
inline Status hooks_status(std::string_view set, const std::vector<std::string_view>& unset) {
  if (unset.empty()) return {};
  std::string text = std::string(set) + ": required hooks not set: ";
  for (std::size_t i = 0; i < unset.size(); ++i) {
    if (i > 0) text += ", ";
    text += unset[i];
  }
  return fail(std::move(text));
}

// The first failure of several sets' checks, or success.
inline Status first_failure(std::initializer_list<Status> checks) {
  for (const Status& check : checks) {
    TRY(check);
  }
  return {};
}

}  // namespace tolvanmere::util
