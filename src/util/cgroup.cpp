/*
 * Parses the process's cgroup file into one path per hierarchy or controller, and visits the
 * existing folders along such a path from the top down.
 */
#include "util/cgroup.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

namespace tolvanmere::util {

namespace fs = std::filesystem;

CgroupPaths cgroup_paths(const fs::path& root) {
  CgroupPaths paths;
  std::ifstream in(root / "proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("0::")) {
      paths.unified = line.substr(3);
      continue;
    }
    const auto first = line.find(':');
    const auto second = line.find(':', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    // One line may name several controllers: "4:cpu,cpuacct:/a" stores "/a" under both names.
    std::stringstream controllers(line.substr(first + 1, second - first - 1));
    for (std::string name; std::getline(controllers, name, ',');) {
      paths.controllers[name] = line.substr(second + 1);
    }
  }
  return paths;
}

void along_cgroup(fs::path dir, const std::string& path,
                  const std::function<void(const fs::path&)>& apply) {
  apply(dir);
  for (const fs::path& part : fs::path(path).relative_path()) {
    // A ".." is skipped, not followed, so each step only appends a folder name.
    if (part.empty() || part == "." || part == "..") continue;
    dir /= part;
    std::error_code error;
    if (!fs::is_directory(dir, error)) return;
    apply(dir);
  }
}

}  // namespace tolvanmere::util
