#pragma once
// Which shell services ("plugin:<group>|<command>") each window of the interface may call, and
// with which allow lists. The application's own commands are not listed: every window of the
// embedded interface may call all of them.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/scope.hpp"
#include "util/result.hpp"

namespace tolvanmere::config {

enum class Origin { local, remote };

// Local only for pages of the embedded interface (the app origin).
Origin origin_of(std::string_view page_url);

struct AclEntry {
  std::string command;  // full name, "plugin:<group>|<command>"
  int scope = 0;        // number of its command scope, 0 for none
  // The labels it applies to; empty for all of acl_windows().
  std::vector<std::string_view> windows = {};
};

// The window labels of the interface; entries apply only to them and only for local pages.
std::span<const std::string_view> acl_windows();
std::span<const AclEntry> acl_entries();
// Command scopes 1 to 3; any other number has none.
const Scope* command_scope(int number);
// The scope a plugin applies to every one of its commands ("opener"), if any.
const Scope* global_scope(std::string_view plugin);

struct Grant {
  bool app_command = false;  // goes to the command table
  std::vector<const Scope*> scopes =
      {};  // command scopes of the applying entries, then the global one

  bool allows_url(std::string_view url) const;
  bool allows_path(const std::filesystem::path& file, const ScopeContext& context) const;
};

// Refused with "Command <name> not allowed by ACL". A page outside the app origin is refused
// every command, the application's own included.
Result<Grant> check_call(std::string_view command, std::string_view window_label, Origin origin);

}  // namespace tolvanmere::config
