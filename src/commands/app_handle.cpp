/*
 * Finds the running executable through Linux's /proc and resolves resource paths against the
 * directory that the handle's function returns.
 */
#include "commands/app_handle.hpp"

#include <system_error>

namespace tolvanmere::commands {

Result<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return path;
}

Result<std::filesystem::path> executable_resource_dir() {
  auto exe = TRY(running_executable());
  return exe.parent_path();
}

Result<std::filesystem::path> AppHandle::resolve_resource(
    const std::filesystem::path& relative) const {
  auto dir = TRY(resource_dir_());
  // With `dir` /opt/app, "a/b" gives /opt/app/a/b, but an absolute `relative` replaces `dir`
  // altogether.
  return dir / relative;
}

}  // namespace tolvanmere::commands
