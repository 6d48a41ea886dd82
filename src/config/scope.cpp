/*
 * Matches addresses and files against the patterns of a Scope. Addresses are compared as plain
 * text, while a file is first resolved to its real path, then offered to the library callback and
 * last compared with the path patterns. Pattern folders have their variables expanded and are
 * resolved as well, so both sides are compared in the same form.
 */
#include "config/scope.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include "util/paths.hpp"

namespace tolvanmere::config {
namespace fs = std::filesystem;
namespace {

bool glob_match(std::string_view pattern, std::string_view text) {
  const size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == text;
  if (!text.starts_with(pattern.substr(0, star))) return false;
  const std::string_view rest = pattern.substr(star + 1);
  // Tries the rest of the pattern at each position, the end included: for "tel:*" and "tel:12" the
  // empty rest matches only at 6, the text's length.
  for (size_t at = star; at <= text.size(); ++at) {
    if (glob_match(rest, text.substr(at))) return true;
  }
  return false;
}

std::optional<fs::path> expand_variable(std::string_view pattern, const ScopeContext& context) {
  if (!pattern.starts_with('$')) return fs::path(pattern);
  const size_t slash = pattern.find('/');
  const std::string_view name = pattern.substr(0, slash);
  const std::string_view tail = slash == std::string_view::npos ? "" : pattern.substr(slash);
  if (name == "$APPDATA") return fs::path(context.app_data.string() + std::string(tail));
  if (name == "$RESOURCE") return fs::path(context.resource.string() + std::string(tail));
  return std::nullopt;
}

fs::path real_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(folder, ec);
  if (ec) return {};
  // A trailing slash leaves an empty last component that would match no file's component in
  // inside; the root folder stays as it is.
  if (!real.has_filename() && real.has_relative_path()) real = real.parent_path();
  return real;
}

// Whether `file` lies below `folder`, or is `folder` itself when `self` is allowed.
bool inside(const fs::path& file, const fs::path& folder, bool self) {
  // An empty folder, the result of a failed resolution, would otherwise count as a prefix of every
  // path.
  if (folder.empty()) return false;
  // Compares whole components, so "/data/app2" is not inside "/data/app".
  auto [folder_end, file_rest] =
      std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  return folder_end == folder.end() && (self || file_rest != file.end());
}

bool pattern_allows(std::string_view pattern, const fs::path& file, const ScopeContext& context) {
  auto expanded = expand_variable(pattern, context);
  if (!expanded || !expanded->is_absolute()) return false;
  const std::string text = expanded->string();
  if (text.ends_with("/**/*")) {
    return inside(file, real_folder(text.substr(0, text.size() - 5)), false);
  }
  if (text.ends_with("/**"))
    return inside(file, real_folder(text.substr(0, text.size() - 3)), true);
  return file == real_folder(*expanded);
}

}  // namespace

ScopeContext default_scope_context(std::function<bool(const fs::path&)> is_library_media) {
  return ScopeContext{util::app_data_dir(), util::executable_dir(), std::move(is_library_media)};
}

bool url_allowed(const Scope& scope, std::string_view url) {
  return std::any_of(scope.urls.begin(), scope.urls.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, url); });
}

bool path_allowed(const Scope& scope, const fs::path& file, const ScopeContext& context) {
  std::error_code ec;
  if (!file.is_absolute()) return false;
  const fs::path real = fs::canonical(file, ec);
  if (ec) return false;
  // A job may name its media through a linked folder: the address as the job stores it counts
  // as well as the file it leads to.
  if (scope.library_media && context.is_library_media &&
      (context.is_library_media(real) || context.is_library_media(file))) {
    return true;
  }
  return std::any_of(scope.paths.begin(), scope.paths.end(), [&](const std::string& pattern) {
    return pattern_allows(pattern, real, context);
  });
}

Scope asset_protocol_scope(const AssetProtocolConfig& config) {
  // An empty scope allows no file.
  if (!config.enable) return {};
  return Scope{.paths = config.scope, .library_media = config.library_media};
}

}  // namespace tolvanmere::config
