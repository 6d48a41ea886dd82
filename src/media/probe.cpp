/*
 * Runs ffmpeg on one input and turns the text it prints on standard error into a MediaProbe.
 * probe_media builds the command, runs it under a time limit and an output limit and hands the
 * captured text to parse_probe_report; a failed run becomes an error, while text that does not
 * parse only leaves fields empty or at their defaults. The report is cut into lines once for the
 * field readers, except that the duration is searched in the whole text. The frame rate has to be
 * read before the timecode, which is counted in it. Lines and tokens are views into the report, so
 * it must outlive them.
 */
#include "media/probe.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::media {
namespace {

// 4,194,304 bytes, the limit given for standard error. Reaching it does not fail the probe:
// probe_media parses what was captured.
constexpr std::size_t kReportLimit = 4 << 20;

// A fixed set in place of std::isspace, so neither the locale nor a negative char from a non-ASCII
// byte matters.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The report's lines, each without its line feed and one trailing carriage return.
std::vector<std::string_view> report_lines(std::string_view report) {
  std::vector<std::string_view> lines;
  // "a\n\nb\n" gives "a", "" and "b": blank lines are kept, but a final line feed adds no empty
  // line.
  while (!report.empty()) {
    const auto end = report.find('\n');
    auto line = report.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Needed before the next step: npos + 1 wraps to 0, nothing would be removed and the loop
    // would not end.
    if (end == std::string_view::npos) break;
    report.remove_prefix(end + 1);
  }
  return lines;
}

// The last token of `text` split at white space.
std::string_view last_token(std::string_view text) {
  // Without the trim, a blank at the end would stop the backward walk at once and give an empty
  // token.
  text = util::trim_ascii(text);
  std::size_t start = text.size();
  while (start > 0 && !is_space(text[start - 1])) --start;
  return text.substr(start);
}

std::optional<double> read_double(std::string_view text) {
  // std::from_chars accepts a minus sign but no plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text, so "25x" gives none. "inf" and "nan" do parse; callers
  // that need a finite value check for it.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Takes digits only, with no sign. A value too large for T gives none instead of wrapping, e.g.
// 4294967296 for 32 bits.
template <class T>
std::optional<T> read_unsigned(std::string_view text) {
  T value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads hours, minutes and seconds up to the next comma: "Duration: 00:01:30.50, start: ..." gives
// 60 + 0 + 30.5 = 90.5. "N/A" has no colon and gives none.
std::optional<double> parse_duration(std::string_view report) {
  const auto at = report.find("Duration:");
  if (at == std::string_view::npos) return std::nullopt;
  auto text = report.substr(at + 9);
  text = util::trim_ascii(text.substr(0, text.find(',')));
  double parts[3];
  for (double& part : parts) {
    const auto colon = text.find(':');
    // Hours and minutes must each be followed by a colon; only the seconds may run to the end of
    // the text.
    if (colon == std::string_view::npos && &part != &parts[2]) return std::nullopt;
    auto value = read_double(util::trim_ascii(text.substr(0, colon)));
    if (!value) return std::nullopt;
    part = *value;
    text = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  }
  const double duration = (parts[1] * 60.0 + parts[0] * 3600.0) + parts[2];
  // The finite check is needed for "nan", which would pass the comparison with zero.
  if (!std::isfinite(duration) || duration <= 0.0) return std::nullopt;
  return duration;
}

// Takes the first positive number that stands before " fps": "1280x720, 29.97 fps, 30 tbr" gives
// "29.97", which snaps to 30000/1001.
double parse_frame_rate(const std::vector<std::string_view>& lines) {
  for (auto line : lines) {
    for (auto at = line.find(" fps"); at != std::string_view::npos;
         at = line.find(" fps", at + 1)) {
      const auto after = at + 4;
      // Skips longer words that merely begin with "fps"; the search goes on in the same line.
      if (after < line.size() && line[after] != ',' && line[after] != ' ') continue;
      auto value = read_double(last_token(line.substr(0, at)));
      if (value && *value > 0.0) return snap_ntsc_rate(*value);
    }
  }
  return 25.0;
}

// The value of the first "key: value" line with a value.
std::optional<std::string_view> tag_value(const std::vector<std::string_view>& lines,
                                          std::string_view key) {
  for (auto line : lines) {
    auto text = util::trim_ascii_start(line);
    if (!text.starts_with(key)) continue;
    text = util::trim_ascii_start(text.substr(key.size()));
    // The colon must follow the key, with only blanks between, so a longer key that starts with
    // the same letters does not match.
    if (!text.starts_with(':')) continue;
    auto value = util::trim_ascii(text.substr(1));
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

// "Audio: pcm_s16le, 48000 Hz, stereo" gives 48000. A rate of 0 is passed over because
// bwf_timecode divides by it.
std::optional<std::uint32_t> parse_sample_rate(const std::vector<std::string_view>& lines) {
  for (auto line : lines) {
    const auto at = line.find(" Hz");
    if (at == std::string_view::npos) continue;
    auto rate = read_unsigned<std::uint32_t>(last_token(line.substr(0, at)));
    if (rate && *rate > 0) return rate;
  }
  return std::nullopt;
}

std::optional<DetectedTimecode> parse_timecode(const std::vector<std::string_view>& lines,
                                               double fps) {
  // The tag wins over the sample count; a tag that smpte_timecode rejects falls through to the
  // time reference.
  if (auto tag = tag_value(lines, "timecode")) {
    if (auto smpte = smpte_timecode(*tag, fps)) return smpte;
  }
  auto reference = tag_value(lines, "time_reference");
  if (!reference) return std::nullopt;
  auto digits = *reference;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  auto samples = read_unsigned<std::uint64_t>(digits);
  // A rate is looked for only once the count has been read, so a rate here means that both values
  // may be dereferenced below.
  auto rate = samples ? parse_sample_rate(lines) : std::nullopt;
  if (!rate) return std::nullopt;
  return bwf_timecode(*samples, *rate, fps);
}

// "Stream #0:1[0x2](und): Audio: aac (LC) ..." gives {"audio", "aac"}.
std::vector<MediaStream> parse_streams(const std::vector<std::string_view>& lines) {
  std::vector<MediaStream> streams;
  for (auto line : lines) {
    const auto at = line.find("Stream #");
    if (at == std::string_view::npos) continue;
    auto text = line.substr(at + 8);
    // The blank after the colon matters: a bare colon would already match inside the stream number
    // "0:1".
    const auto id_end = text.find(": ");
    if (id_end == std::string_view::npos) continue;
    text = text.substr(id_end + 2);
    const auto kind_end = text.find(':');
    if (kind_end == std::string_view::npos) continue;
    std::string kind(util::trim_ascii(text.substr(0, kind_end)));
    // Lower case is what picture_only and has_film compare with. The cast to unsigned char keeps
    // std::tolower defined for bytes above 127.
    for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto codec = util::trim_ascii_start(text.substr(kind_end + 1));
    // Must come before the cut to the codec's name: "mjpeg (Baseline), ... (attached pic)" is
    // shortened to "mjpeg" next, which drops the mark.
    const bool attached = codec.find("(attached pic)") != std::string_view::npos;
    codec = codec.substr(0, codec.find_first_of(" ,"));
    streams.push_back({std::move(kind), std::string(codec), attached});
  }
  return streams;
}

// "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'file:/m/a.mov':" gives "mov,mp4,m4a,3gp,3g2,mj2".
std::string parse_container(const std::vector<std::string_view>& lines) {
  constexpr std::string_view kInput = "Input #0, ";
  for (auto line : lines) {
    if (!line.starts_with(kInput)) continue;
    line.remove_prefix(kInput.size());
    const auto end = line.find(", from ");
    if (end != std::string_view::npos) return std::string(util::trim_ascii(line.substr(0, end)));
  }
  return {};
}

}  // namespace

MediaProbe parse_probe_report(std::string_view report) {
  const auto lines = report_lines(report);
  MediaProbe probe;
  probe.container = parse_container(lines);
  probe.duration_s = parse_duration(report);
  // Already snapped to an exact NTSC rate, or 25 when the report names none; the timecode's
  // seconds depend on it.
  probe.fps = parse_frame_rate(lines);
  probe.timecode = parse_timecode(lines, probe.fps);
  probe.streams = parse_streams(lines);
  return probe;
}

// A cover picture counts as video here, unlike in has_film: a file with nothing but a cover is
// picture-only, yet has no film.
bool picture_only(const MediaProbe& probe) {
  auto has = [&](std::string_view kind) {
    return std::any_of(probe.streams.begin(), probe.streams.end(),
                       [&](const MediaStream& stream) { return stream.kind == kind; });
  };
  return has("video") && !has("audio");
}

bool has_film(const MediaProbe& probe) {
  return std::any_of(probe.streams.begin(), probe.streams.end(), [](const MediaStream& stream) {
    return stream.kind == "video" && !stream.attached_picture;
  });
}

Result<MediaProbe> probe_media(const std::filesystem::path& path, const ConverterOptions& options,
                               std::chrono::milliseconds limit) {
  auto input = TRY(converter_input(path));
  auto command = converter_command(options);
  if (!command) return fail(command.error().within("ffmpeg sidecar spawn failed"));
  // No output is named: ffmpeg prints the input's report and exits with an error, which is
  // expected and ignored.
  command->args = {"-hide_banner", "-loglevel", "info", "-nostdin"};
  for (auto& arg : input_args(input)) command->args.push_back(std::move(arg));

  platform::RunOptions run;
  run.out = {0, false};
  run.err = {kReportLimit, false};
  run.timeout = limit;
  run.stop = options.stop;
  auto ran = platform::run_process(*command, run);
  if (!ran) return fail(ran.error().within("ffmpeg sidecar spawn failed"));

  std::string error;
  switch (ran->end) {
    case platform::RunEnd::exited:
    case platform::RunEnd::output_limit:
      return parse_probe_report(ran->err);
    // Returns past the warning below, so a stop request is not logged; only a time-out and a
    // failed run are.
    case platform::RunEnd::cancelled:
      return fail(ErrorCode::cancelled, "cancelled");
    case platform::RunEnd::timed_out:
      // Converted to fractional seconds so that a limit of 2500 ms reads as 2.5.
      error = fmt::format("ffmpeg did not read the file header within {} s",
                          std::chrono::duration<double>(limit).count());
      break;
    case platform::RunEnd::failed:
      error = ran->error;
      break;
  }
  log::warn(kMediaTarget, "media probe gave up",
            {{"file", log::file_kind(path.string())}, {"error", error}});
  return fail(std::move(error));
}

}  // namespace tolvanmere::media
