#pragma once
// Where this process's cgroups are: the version 2 path and the version 1 path of each controller
// (from proc/self/cgroup), and a walk from a hierarchy's mount point down that path. A limit set
// on a parent bounds every cgroup below it, so readers of limits look at each level.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tolvanmere::util {

struct CgroupPaths {
  std::optional<std::string> unified;              // the "0::/path" line
  std::map<std::string, std::string> controllers;  // v1: controller name -> path
};

// The paths read from `root`/proc/self/cgroup; empty when it cannot be read.
CgroupPaths cgroup_paths(const std::filesystem::path& root);

// Calls `apply` on `dir` and on each folder below it along `path` that exists. A container sees
// its own cgroup at the mount point, so the path's upper folders are not there.
void along_cgroup(std::filesystem::path dir, const std::string& path,
                  const std::function<void(const std::filesystem::path&)>& apply);

}  // namespace tolvanmere::util
