/*
 * Puts the compiled-in voice-activity model into the models folder so that no half-written file
 * ever carries its final name. The embedded bytes are hashed first, then written and flushed under
 * the partial name, and renamed last. A non-empty file already in place ends the work before any
 * hashing.
 */
#include "models/bundled.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "models/catalogue.hpp"
#include "models/download.hpp"
#include "models/install_state.hpp"
#include "util/fd_io.hpp"
#include "util/log.hpp"
#include "util/sha256.hpp"

namespace tolvanmere::models {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLogTarget = "tolvanmere_offline_lib::models";

Status write_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(util::write_failure("open " + path.string(), errno));
  std::size_t done = 0;
  // One write may take fewer bytes than asked, so the loop continues from done; an interrupted
  // call is repeated without losing its place.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may overwrite errno.
      const int error = errno;
      ::close(fd);
      return fail(util::write_failure("write " + path.string(), error));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    return fail(util::write_failure("flush " + path.string(), errno));
  }
  return {};
}

}  // namespace

bool comes_with_program(std::string_view id) {
  return id == names::silero_vad.id;
}

Status install_bundled_models() {
  auto spec = find_model_spec(names::silero_vad.id);
  if (!spec) return {};
  auto dir = TRY(models_dir());
  const fs::path final_path = dir / spec->get().filename;
  std::error_code ec;
  // On error file_size returns the largest value, which would pass the test for above zero, so ec
  // is checked last.
  if (fs::is_regular_file(final_path, ec) && fs::file_size(final_path, ec) > 0 && !ec) return {};

  const std::string_view bytes = bundled_vad_bytes();
  util::Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  const std::string digest = sha.hex();
  if (digest != spec->get().sha256) {
    // A build that embedded another file: better no voice model than an unchecked one.
    log::warn(kLogTarget, "the voice-activity model built into this program is not the catalogue's",
              {{"sha256", digest}});
    return fail(
        fmt::format("The voice-activity model built into this program does not match "
                    "its checksum; place {} in {} by hand.",
                    spec->get().filename, dir.string()));
  }
  // write_file truncates what it opens, so a leftover of an interrupted run under this name is
  // simply overwritten.
  const fs::path partial = partial_path(final_path);
  TRY(write_file(partial, bytes));
  fs::rename(partial, final_path, ec);
  if (ec) return fail(util::write_failure("rename", ec.value()));
  log::info(kLogTarget, "voice-activity model installed", {{"path", final_path.string()}});
  return {};
}

}  // namespace tolvanmere::models
