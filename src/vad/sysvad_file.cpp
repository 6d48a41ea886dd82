/*
 * Loads a recording's activity file in layers: the bytes are read whole, the strict JSON decoder
 * takes the text, and small readers turn each value into its field. Failures travel back as
 * values, and a layer that knows the place of the fault adds it with `within`, so the final text
 * leads down to the bad element. Intervals are kept as written; their order and start against end
 * are not checked here. The hangover and path helpers stand apart from the parsing, and the path
 * one works on the name without touching the disk.
 */
#include "vad/sysvad_file.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "util/env_flag.hpp"
#include "util/json_strict.hpp"

namespace tolvanmere::vad {
namespace {

namespace js = util::json_strict;

constexpr double kDefaultHangoverMs = 250.0;

js::Decoded<ActivityInterval> read_interval(const js::Value& value) {
  const js::Value::Array* pair = value.array();
  if (!pair || pair->size() != 2) {
    return std::unexpected(js::invalid_type(value, "a tuple of size 2"));
  }
  auto start = js::read_f64((*pair)[0]);
  if (!start) return std::unexpected(std::move(start.error()).within("[0]"));
  auto end = js::read_f64((*pair)[1]);
  if (!end) return std::unexpected(std::move(end.error()).within("[1]"));
  return ActivityInterval{*start, *end};
}

js::Decoded<std::vector<ActivityInterval>> read_intervals(const js::Value& value) {
  const js::Value::Array* items = value.array();
  if (!items) return std::unexpected(js::invalid_type(value, "a sequence"));
  std::vector<ActivityInterval> out;
  out.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto interval = read_interval((*items)[i]);
    if (!interval) {
      // With the index added by read_interval, a bad end in the third interval is placed under
      // "[2]" and then "[1]".
      return std::unexpected(std::move(interval.error()).within(fmt::format("[{}]", i)));
    }
    out.push_back(*interval);
  }
  return out;
}

js::Decoded<SysVadFile> read_file_value(const js::Value& value) {
  // The order of this table matters: a file written as a plain array is matched to the fields by
  // position.
  static const std::vector<js::Field<SysVadFile>> fields = {
      js::field("version", &SysVadFile::version, js::read_u32, true),
      js::field("sample_rate", &SysVadFile::sample_rate, js::read_u32, true),
      js::field("intervals", &SysVadFile::intervals, read_intervals, true),
  };
  return js::read_record<SysVadFile>(value, {"struct SysVadFile", true}, fields, SysVadFile{});
}

}  // namespace

Result<SysVadFile> parse_sysvad(std::string_view text) {
  return js::decode_text(text, read_file_value);
}

Result<SysVadFile> read_sysvad_file(const std::filesystem::path& path) {
  auto failed = [&](int error) {
    return fail(
        fmt::format("read sysvad {}: {}", path.string(), std::generic_category().message(error)));
  };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return failed(errno);
  std::string text;
  char buffer[8192];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get())) text.append(buffer, n);
  // fread returns 0 both at the end of the file and on a failure, so only this check keeps a
  // half-read file from being parsed as a whole one.
  if (std::ferror(file.get())) return failed(errno);
  auto parsed = parse_sysvad(text);
  if (!parsed) return fail(parsed.error().within("parse sysvad"));
  return parsed;
}

double sysvad_hangover_seconds() {
  auto ms = util::env_decimal("TOLVANMERE_SYSVAD_HANGOVER_MS");
  // A setting of 0 is kept as no hangover, since only a missing value or NaN falls back; 400 gives
  // 0.4.
  return (ms && !std::isnan(*ms) ? *ms : kDefaultHangoverMs) / 1000.0;
}

std::filesystem::path sysvad_path_for(const std::filesystem::path& media) {
  std::filesystem::path out = media;
  // Only the last extension goes: "talk.v2.wav" becomes "talk.v2.sysvad.json". The constant has no
  // leading dot because replace_extension puts one in.
  out.replace_extension(kSysVadExtension);
  return out;
}

}  // namespace tolvanmere::vad
