/*
 * Decides whether a page's call may go through and which scopes limit it. check_call turns away
 * remote pages, passes commands without the plugin prefix as application commands, and looks up
 * the others in a flat list built once from the grouped grant table. The scopes of the matching
 * entries are collected in a Grant as pointers to function-local statics, so they stay valid while
 * the program runs. The Grant then tests addresses and files against them, and one matching scope
 * is enough.
 */
#include "config/permissions.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "config/assets.hpp"

namespace tolvanmere::config {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// A plugin command from a label outside this list is refused, even where the entry names no
// windows.
constexpr std::array<std::string_view, 3> kWindows{"dictation-widget", "main", "meeting-popup"};

// One row gives all its commands the same scope and windows. A group may have several rows, and a
// command that stands in more than one collects the scope of each row that applies.
struct GroupGrant {
  std::string_view group;
  std::vector<std::string_view> commands;
  int scope = 0;
  std::vector<std::string_view> windows = {};  // empty: every window
};

// What the interface may use of the shell: windows can be queried and dragged but not moved or
// closed by a page; updates only through check and download_and_install. The dictation widget
// alone may show and hide itself, so that a paste failure it reports does not stay invisible
// after the backend has hidden it.
const std::vector<GroupGrant>& group_grants() {
  // The opener rows are split by scope number. open_url stands in two of them, with scope 0 and
  // scope 1, so a call to it gets the addresses of scope 1 and then the opener's global ones.
  static const std::vector<GroupGrant> grants{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "shell_version", "supports_multiple_windows", "version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs", {"read_file"}, 3},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"open_path"}, 2},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"opener", {"open_url"}, 1},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download_and_install"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "start_dragging",
        "theme",
        "title"}},
      {"window", {"hide", "show"}, 0, {"dictation-widget"}},
  };
  return grants;
}

// Flattens the grants on first use into one entry per command, so the fs row becomes
// "plugin:fs|read_file" with scope 3. The list is not changed afterwards, which keeps the span
// from acl_entries valid.
const std::vector<AclEntry>& entries() {
  static const std::vector<AclEntry> list = [] {
    std::vector<AclEntry> out;
    for (const auto& grant : group_grants()) {
      for (auto command : grant.commands) {
        out.push_back(
            {fmt::format("plugin:{}|{}", grant.group, command), grant.scope, grant.windows});
      }
    }
    return out;
  }();
  return list;
}

// Files the page may read: the application's own data and the library's media, not the home
// folder, so injected content cannot read the user's other files.
const std::array<Scope, 3>& command_scopes() {
  // Scope n sits at index n - 1 and the grant rows refer to it by number, so reordering this array
  // changes what those rows permit.
  static const std::array<Scope, 3> scopes{
      Scope{.urls = {"x-apple.systempreferences:*"}},
      Scope{.paths = {"$RESOURCE/resources/tolvanmere-vornik.mcpb"}},
      Scope{.paths = {"$APPDATA/**/*"}, .library_media = true},
  };
  return scopes;
}

// The caller must have checked the prefix, which is cut off unseen. "plugin:opener|open_url" gives
// "opener"; without a "|" the whole remainder is the name.
std::string_view plugin_of(std::string_view command) {
  command.remove_prefix(kPluginPrefix.size());
  return command.substr(0, command.find('|'));
}

bool applies_to(const AclEntry& entry, std::string_view window_label) {
  return entry.windows.empty() ||
         std::find(entry.windows.begin(), entry.windows.end(), window_label) != entry.windows.end();
}

// The refusals in check_call share this text, so the message does not tell which check failed.
std::unexpected<Error> refuse(std::string_view command) {
  return fail(fmt::format("Command {} not allowed by ACL", command));
}

}  // namespace

Origin origin_of(std::string_view page_url) {
  if (!page_url.starts_with(kAppOrigin)) return Origin::remote;
  const std::string_view rest = page_url.substr(kAppOrigin.size());
  // The origin must end where the prefix ends: a remainder of "" or "/index.html" is local, while
  // ".example" or ":80" would name another host or port and counts as remote.
  return rest.empty() || rest.find_first_of("/?#") == 0 ? Origin::local : Origin::remote;
}

std::span<const std::string_view> acl_windows() {
  return kWindows;
}

std::span<const AclEntry> acl_entries() {
  return entries();
}

const Scope* command_scope(int number) {
  // Entries without a scope carry 0 and get null here, which check_call relies on to skip them.
  // The upper bound must follow the size of the array.
  if (number < 1 || number > 3) return nullptr;
  return &command_scopes()[number - 1];
}

const Scope* global_scope(std::string_view plugin) {
  static const Scope opener{.urls = {"mailto:*", "tel:*", "http://*", "https://*"}};
  return plugin == "opener" ? &opener : nullptr;
}

// With no scopes in the grant this is false: being allowed to call a command does not by itself
// allow an address.
bool Grant::allows_url(std::string_view url) const {
  return std::any_of(scopes.begin(), scopes.end(),
                     [&](const Scope* scope) { return url_allowed(*scope, url); });
}

bool Grant::allows_path(const std::filesystem::path& file, const ScopeContext& context) const {
  return std::any_of(scopes.begin(), scopes.end(),
                     [&](const Scope* scope) { return path_allowed(*scope, file, context); });
}

Result<Grant> check_call(std::string_view command, std::string_view window_label, Origin origin) {
  // Comes before the application command test, because that one returns a grant without looking at
  // the origin or the window label.
  if (origin != Origin::local) return refuse(command);
  if (!command.starts_with(kPluginPrefix)) return Grant{.app_command = true};
  if (std::find(kWindows.begin(), kWindows.end(), window_label) == kWindows.end()) {
    return refuse(command);
  }
  Grant grant;
  // Kept apart from the scopes, since an entry with scope 0 grants the command but adds nothing to
  // the list.
  bool found = false;
  for (const auto& entry : entries()) {
    // The search goes on after a match so that the scopes of later entries are added too. For
    // "plugin:window|hide" from "main" the command matches but the window does not, so nothing is
    // found.
    if (entry.command != command || !applies_to(entry, window_label)) continue;
    found = true;
    if (const Scope* scope = command_scope(entry.scope)) grant.scopes.push_back(scope);
  }
  if (!found) return refuse(command);
  // Added only once an entry has matched, so a global scope never grants a command on its own.
  if (const Scope* global = global_scope(plugin_of(command))) grant.scopes.push_back(global);
  return grant;
}

}  // namespace tolvanmere::config
