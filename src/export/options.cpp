/*
 * Turns the option values of a request into enums and back into names, extensions and
 * remembered-export kinds. The enums are tied to tables by position: a name's index in its table
 * is cast straight to the enum, and a format's value indexes its row. Request options are checked
 * when read, and a job's own timecode is merged in afterwards as a separate step.
 */
#include "export/options.hpp"

#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>

namespace tolvanmere::exports {
namespace {

namespace js = util::json_strict;

constexpr double kMaxExportOffsetSeconds = 86400;

struct FormatInfo {
  std::string_view name;
  std::string_view member;
  std::string_view extension;
  std::optional<db::RememberedExport> remembered;
};

using db::RememberedExport;
// Rows must stand in the order of ExportFormat, since both directions go by index: MaxqdaDocx has
// the value 7 and finds the eighth row. A new format needs its row at the matching place and a
// larger array size. Extensions may repeat, names must not, as a request is matched by name.
constexpr std::array<FormatInfo, 9> kFormats = {{
    {"txt", "Txt", "txt", RememberedExport::txt},
    {"srt", "Srt", "srt", RememberedExport::srt},
    {"vtt", "Vtt", "vtt", RememberedExport::vtt},
    {"docx", "Docx", "docx", RememberedExport::docx},
    {"csv", "Csv", "csv", std::nullopt},
    {"json", "Json", "json", std::nullopt},
    {"pdf", "Pdf", "pdf", std::nullopt},
    {"maxqda_docx", "MaxqdaDocx", "docx", std::nullopt},
    {"nvivo_csv", "NvivoCsv", "csv", std::nullopt},
}};

const FormatInfo& info(ExportFormat format) {
  return kFormats[static_cast<std::size_t>(format)];
}

template <class E, std::size_t N>
js::Decoded<E> read_named(const js::Value& value, const std::array<std::string_view, N>& names) {
  auto index = TRY(js::read_enum(value, names, false));
  return static_cast<E>(index);
}

// Both lists follow the order of their enums, as read_named casts the index found: "blocked" is
// index 2, PrivacyMode::Blocked.
constexpr std::array<std::string_view, 3> kPrivacyNames = {"original", "coded", "blocked"};
constexpr std::array<std::string_view, 3> kCodeTableNames = {"none", "codes", "full"};

}  // namespace

std::string_view format_name(ExportFormat format) {
  return info(format).name;
}
std::string_view format_member(ExportFormat format) {
  return info(format).member;
}
std::string_view format_extension(ExportFormat format) {
  return info(format).extension;
}
std::optional<db::RememberedExport> remembered_export(ExportFormat format) {
  return info(format).remembered;
}

js::Decoded<ExportFormat> read_export_format(const js::Value& value) {
  // Built once from kFormats, so the accepted names cannot drift from the table.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const FormatInfo& f : kFormats) out.push_back(f.name);
    return out;
  }();
  auto index = TRY(js::read_enum(value, names, true));
  return static_cast<ExportFormat>(index);
}

js::Decoded<PrivacyMode> read_privacy_mode(const js::Value& value) {
  return read_named<PrivacyMode>(value, kPrivacyNames);
}

js::Decoded<ExportOptions> read_export_options(const js::Value& value) {
  using O = ExportOptions;
  // `timecode` is left out on purpose, so a request cannot set it.
  static const std::vector<js::Field<O>> fields = {
      js::field("offsetSeconds", &O::offsetSeconds, js::read_f64),
      js::field("includeSpeakerNames", &O::includeSpeakerNames, js::read_bool),
      js::field("colorSpeakers", &O::colorSpeakers, js::read_bool),
      js::field("includeEndTimecode", &O::includeEndTimecode, js::read_bool),
      js::field("privacy", &O::privacy,
                [](const js::Value& v) { return read_named<PrivacyMode>(v, kPrivacyNames); }),
      js::field("codeTable", &O::codeTable,
                [](const js::Value& v) { return read_named<CodeTableMode>(v, kCodeTableNames); }),
  };
  auto options = js::read_record<O>(value, {"struct ExportOptions"}, fields, O{});
  // Times are written as hours and minutes: an offset past a day either way is a fault.
  if (options && !(std::abs(options->offsetSeconds) < kMaxExportOffsetSeconds)) {
    return std::unexpected(
        js::Error{fmt::format("offsetSeconds: a number of seconds above -{0} and below {0}",
                              kMaxExportOffsetSeconds),
                  value.at,
                  {}});
  }
  return options;
}

ExportOptions apply_project_timecode(ExportOptions options, const db::JobRow& job) {
  const std::optional<double>& offset = job.timecode_offset_seconds;
  // Tests for a value before dereferencing it; an enabled switch without a usable number changes
  // nothing.
  if (!job.timecode_offset_enabled || !offset || !std::isfinite(*offset) || *offset < 0) {
    return options;
  }
  // Added to the request's offset, not put in its place: 2.5 from the request and 3600 from the
  // job give 3602.5.
  options.offsetSeconds += *offset;
  const std::optional<double>& rate = job.timecode_frame_rate;
  // The rate is checked separately from the offset, so a missing, zero or non-finite rate falls
  // back to 25 and the offset still applies.
  options.timecode = util::TimecodeFormat{rate && std::isfinite(*rate) && *rate > 0 ? *rate : 25.0,
                                          job.timecode_drop_frame};
  return options;
}

}  // namespace tolvanmere::exports
