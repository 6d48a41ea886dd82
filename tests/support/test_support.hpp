#pragma once
// Shared test aids: a temporary folder that removes itself and an environment variable that is
// restored when the test ends.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tolvanmere::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tolvanmere-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
      setenv(name_.c_str(), value->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary folder that the application's data, state and temporary folders point into for as
// long as it lives.
class TempAppDirs : public TempDir {
 private:
  ScopedEnv data_{"XDG_DATA_HOME", (*this / "data").string()};
  ScopedEnv state_{"XDG_STATE_HOME", (*this / "state").string()};
  ScopedEnv tmp_{"TMPDIR", path().string()};
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Runs one of the project's Python fixture scripts with Debian's interpreter, every argument
// quoted as one word; the exit status.
inline int run_python(const std::string& script, const std::vector<std::string>& args) {
  std::string command = "/usr/bin/python3 '" + script + "'";
  for (const auto& arg : args) command += " '" + arg + "'";
  return std::system(command.c_str());
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// The small disk of tests/support/with_full_disk.sh, or none when the test runs without one.
inline std::optional<std::filesystem::path> full_disk() {
  const char* dir = std::getenv("TOLVANMERE_FULL_DISK");
  if (!dir || !*dir) return std::nullopt;
  return std::filesystem::path(dir);
}

// Takes every free byte of the disk that holds `dir` with the file `dir`/filler.
inline void fill_disk(const std::filesystem::path& dir) {
  std::ofstream out(dir / "filler", std::ios::binary | std::ios::trunc);
  const std::string block(4096, 'f');
  while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) out.flush();
  out.clear();
  // Whatever the last full block could not take, byte by byte.
  while (out.put('f') && out.flush()) {
  }
}

// Asks `condition` every `step` until it holds or `patience` has passed; its last answer.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds patience = std::chrono::seconds(30),
                       std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(step);
  }
  return condition();
}

// What `command` (run by the shell) writes on its standard output.
inline std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

}  // namespace tolvanmere::testing
