/*
 * Smooths the absolute level of the samples, cuts it into active stretches with two thresholds and
 * a hangover, and stores the result as JSON. push() works in sample positions throughout; finish()
 * turns them into seconds, which sysvad_json() formats and write_sysvad_file() puts on disk.
 */
#include "capture/sysvad_detector.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "util/fd_io.hpp"
#include "util/json_writer.hpp"
#include "vad/sysvad_file.hpp"

namespace tolvanmere::capture {
namespace {

constexpr double kRate = 16000.0;
constexpr float kCoefficient = 0.0031201222f;

// The whole text has to be a number: "0.02x", a leading space or an empty value gives nullopt, and
// the caller's default stands.
std::optional<double> env_number(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text, &end);
  if (end == text || *end != '\0') return std::nullopt;
  return value;
}

// Negative and not-a-number values give 0 and huge ones the maximum, as casting them directly
// would be undefined. 500 ms comes in as 0.5 and gives 8,000.
std::uint64_t to_samples(double seconds) {
  double samples = seconds * kRate;
  if (!(samples > 0)) return 0;
  if (samples >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(samples);
}

}  // namespace

SysVadSettings SysVadSettings::from_env() {
  SysVadSettings s;
  if (auto v = env_number("TOLVANMERE_SYSVAD_OPEN_RMS")) s.open_threshold = static_cast<float>(*v);
  if (auto v = env_number("TOLVANMERE_SYSVAD_CLOSE_RMS")) {
    s.close_threshold = static_cast<float>(*v);
  }
  if (auto v = env_number("TOLVANMERE_SYSVAD_MIN_ON_MS")) s.min_on_samples = to_samples(*v / 1000);
  s.hangover_samples = to_samples(vad::sysvad_hangover_seconds());
  return s;
}

SysVadDetector::SysVadDetector(const SysVadSettings& settings) : settings_(settings) {}

void SysVadDetector::push(float sample) {
  // Moves the envelope a fixed share of the way to the sample's magnitude, so a single loud sample
  // hardly lifts it.
  envelope_ += (std::fabs(sample) - envelope_) * kCoefficient;
  if (open_) {
    if (envelope_ > settings_.close_threshold) {
      last_active_ = position_;
      countdown_ = settings_.hangover_samples;
    } else if (countdown_ > 0) {
      --countdown_;
    } else {
      // The minimum is tested without the hangover, while the stored end includes it. With the
      // default settings, a start at 1,000 and a last active sample at 3,399 count 2,400 and pass;
      // the stretch closes at 7,400.
      std::uint64_t active = last_active_ >= start_ ? last_active_ - start_ + 1 : 1;
      if (active >= settings_.min_on_samples) intervals_.emplace_back(start_, position_);
      open_ = false;
    }
  } else if (envelope_ > settings_.open_threshold) {
    open_ = true;
    start_ = position_;
    last_active_ = position_;
    countdown_ = settings_.hangover_samples;
  }
  ++position_;
}

std::vector<SecondsInterval> SysVadDetector::finish() const {
  auto stretches = intervals_;
  // Works on a copy and leaves the detector as it was, so more samples can be pushed afterwards.
  if (open_ && last_active_ - start_ + 1 >= settings_.min_on_samples) {
    stretches.emplace_back(start_, position_);
  }
  std::vector<SecondsInterval> out;
  out.reserve(stretches.size());
  for (auto [s, e] : stretches) out.emplace_back(s / kRate, e / kRate);
  return out;
}

std::string sysvad_json(const std::vector<SecondsInterval>& intervals) {
  util::JsonWriter w;
  w.begin_object().key("version").value(1).key("sample_rate").value(16000).key("intervals");
  w.begin_array();
  for (auto [s, e] : intervals) w.begin_array().value(s).value(e).end_array();
  w.end_array().end_object();
  return w.take();
}

Status write_sysvad_file(const std::filesystem::path& path,
                         const std::vector<SecondsInterval>& intervals) {
  std::string text = sysvad_json(intervals);
  auto failed = [&](int error) {
    return fail(util::write_failure("write sysvad " + path.string(), error));
  };
  // The temporary file sits in the target's own directory because rename() can't cross file
  // systems.
  std::string tmp_template = path.string() + ".XXXXXX";
  int fd = mkstemp(tmp_template.data());
  if (fd < 0) return failed(errno);
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved first, since close() and unlink() may overwrite it.
      int error = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp_template.c_str());
      return failed(error);
    }
    written += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so the final name isn't given to contents still
  // unwritten.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int error = errno;
    ::unlink(tmp_template.c_str());
    return failed(error);
  }
  if (std::rename(tmp_template.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(tmp_template.c_str());
    return failed(error);
  }
  return {};
}

}  // namespace tolvanmere::capture
