#include "export/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "util/fd_io.hpp"

namespace tolvanmere::exports {
namespace {

constexpr int kMaxNames = 65536;
constexpr std::string_view kNameChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string errno_text(int code) {
  return std::strerror(code);
}

std::string temp_name(std::mt19937_64& random) {
  std::uniform_int_distribution<std::size_t> pick(0, kNameChars.size() - 1);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name += kNameChars[pick(random)];
  return name;
}

Status write_all(int fd, std::string_view content) {
  if (const int error = util::write_all(fd, content); error != 0) return fail(errno_text(error));
  if (::fsync(fd) != 0) return fail(errno_text(errno));
  return {};
}

// The folder's entry for the new name reaches the device; a failure here cannot undo the rename
// and is not reported.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& target, std::string_view content) {
  const std::filesystem::path folder = target.parent_path();
  if (folder.empty()) return fail(fmt::format("no parent directory for {}", target.string()));
  std::random_device seed;
  std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  std::filesystem::path temp;
  int fd = -1;
  int error = EEXIST;
  for (int attempt = 0; attempt < kMaxNames && fd < 0; ++attempt) {
    temp = folder / temp_name(random);
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    error = errno;
    if (fd < 0 && error != EEXIST) break;
  }
  if (fd < 0) {
    const std::string cause =
        error == EEXIST ? "too many temporary files exist" : errno_text(error);
    return fail(fmt::format("create temp file in {}: {}", folder.string(), cause));
  }
  if (auto written = write_all(fd, content); !written) {
    ::unlink(temp.c_str());
    ::close(fd);
    return fail(fmt::format("write {}: {}", target.string(), written.error()));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const std::string cause = errno_text(errno);
    ::unlink(temp.c_str());
    ::close(fd);
    return fail(
        fmt::format("finalize {}: failed to persist temporary file: {}", target.string(), cause));
  }
  ::close(fd);
  sync_folder(folder);
  return {};
}

}  // namespace tolvanmere::exports
