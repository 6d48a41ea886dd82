/*
 * Decodes the JSON requests into typed records, ties a file extension to its writer, names the
 * copies of a bulk run, and prepares the extra spans and warnings of an export. Apart from
 * constant tables, nothing here keeps state between calls: the names a bulk run has given out and
 * the warnings of a copy belong to the caller, who passes them by reference. bulk_output_path
 * joins its suffix unchecked, so a suffix has to go through effective_suffix first.
 */
#include "redact/export_steps.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <span>

#include <fmt/format.h>
#include <unicode/unistr.h>

#include "util/ids.hpp"
#include "util/safe_name.hpp"

namespace tolvanmere::redact {
namespace {

std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

std::string last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The position of the extension's dot in a file name, if it has an extension.
std::optional<std::size_t> extension_dot(std::string_view name) {
  // The last dot of ".." is at 1, which the test for a leading dot below would let through.
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // A leading dot belongs to the name, so ".profile" has no extension. "a.tar.gz" gives 5, and
  // "report." gives 6 with nothing after the dot.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return dot;
}

bool is_blank(std::string_view text) {
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  return wide.trim().isEmpty();
}

}  // namespace

js::Decoded<MarkerStyle> read_marker_style(const js::Value& value) {
  static constexpr std::array<std::string_view, 2> kNames = {"black_box", "labeled_bracket"};
  auto index = TRY(js::read_enum(value, kNames, false));
  // The index follows the order of kNames, so a name added or moved there needs this choice
  // changed with it.
  return index == 0 ? MarkerStyle::black_box : MarkerStyle::labeled_bracket;
}

js::Decoded<DetectRedactionsRequest> read_detect_redactions_request(const js::Value& value) {
  using R = DetectRedactionsRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, true),
  };
  return js::read_record<R>(value, {"struct DetectRedactionsRequest"}, fields, R{});
}

js::Decoded<BulkDetectRedactionsRequest> read_bulk_detect_redactions_request(
    const js::Value& value) {
  using R = BulkDetectRedactionsRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_ids", &R::job_ids, js::read_string_list, true),
  };
  return js::read_record<R>(value, {"struct BulkDetectRedactionsRequest"}, fields, R{});
}

js::Decoded<RedactionIdRequest> read_redaction_id_request(const js::Value& value) {
  using R = RedactionIdRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("redaction_id", &R::redaction_id, js::read_i64, true),
      js::field("job_id", &R::job_id, js::read_string, true),
  };
  return js::read_record<R>(value, {"struct RedactionIdRequest"}, fields, R{});
}

js::Decoded<ExportRedactedRequest> read_export_redacted_request(const js::Value& value) {
  using R = ExportRedactedRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, true),
      js::field("output_path", &R::output_path, js::read_path, true),
      js::field("marker_style", &R::marker_style, read_marker_style),
      js::field("include_suggested", &R::include_suggested, js::read_bool),
  };
  return js::read_record<R>(value, {"struct ExportRedactedRequest"}, fields, R{});
}

js::Decoded<BulkExportRedactedRequest> read_bulk_export_redacted_request(const js::Value& value) {
  using R = BulkExportRedactedRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_ids", &R::job_ids, js::read_string_list, true),
      js::field("output_folder", &R::output_folder, js::read_path, true),
      js::field("suffix", &R::suffix, js::read_string),
      js::field("marker_style", &R::marker_style, read_marker_style),
      js::field("include_suggested", &R::include_suggested, js::read_bool),
      js::field("skip_clean", &R::skip_clean, js::read_bool),
  };
  return js::read_record<R>(value, {"struct BulkExportRedactedRequest"}, fields, R{});
}

js::Decoded<SetRedactExportDefaultsRequest> read_set_redact_export_defaults_request(
    const js::Value& value) {
  using R = SetRedactExportDefaultsRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("marker_style", &R::marker_style, js::read_string, true),
      js::field("suffix", &R::suffix, js::read_string, true),
  };
  return js::read_record<R>(value, {"struct SetRedactExportDefaultsRequest"}, fields, R{});
}

std::string extension_of(std::string_view path) {
  // Only the last component is searched: "/v1.2/notes" has no extension, and "/v1.2/Notes.TXT"
  // gives "txt".
  const std::string name = last_component(path);
  const auto dot = extension_dot(name);
  return dot ? lower(std::string_view(name).substr(*dot + 1)) : std::string();
}

std::optional<WriterChoice> writer_for_extension(std::string_view extension) {
  const std::string ext = lower(extension);
  for (const CopyExtension& row : kCopyExtensions) {
    if (row.extension == ext) return row.choice;
  }
  return std::nullopt;
}

std::string copy_extensions_text() {
  std::string text;
  for (const CopyExtension& row : kCopyExtensions) {
    if (!row.listed) continue;
    if (!text.empty()) text += ", ";
    text += row.extension;
  }
  return text;
}

std::optional<TextFormat> text_format_for_extension(std::string_view extension) {
  auto choice = writer_for_extension(extension);
  // The docx row carries TextFormat::txt too, so the writer has to be tested before the format is
  // handed out; without that, "docx" would pass for plain text.
  if (!choice || choice->writer != CopyWriter::text) return std::nullopt;
  return choice->format;
}

bool paths_collide(const std::filesystem::path& source, const std::filesystem::path& output) {
  std::error_code a;
  std::error_code b;
  const auto canonical_source = std::filesystem::canonical(source, a);
  const auto canonical_output = std::filesystem::canonical(output, b);
  // canonical follows links and needs the file to exist, so "/d/x/../a.txt" and "/d/a.txt" are
  // found equal once both can be resolved. An output not written yet sets b instead of throwing,
  // and the plain texts are then compared.
  if (!a && !b) return canonical_source == canonical_output;
  return source.native() == output.native();
}

Result<std::string> effective_suffix(std::string_view suffix) {
  if (is_blank(suffix)) return std::string("_redacted");
  // The check runs on the suffix as given, and what passes is returned with its outer spaces kept.
  // ".." is refused anywhere in it, as in "a..b", and a zero byte would end the name early in
  // calls that take C strings.
  if (suffix.find('/') != std::string_view::npos || suffix.find('\\') != std::string_view::npos ||
      suffix.find("..") != std::string_view::npos || suffix.find('\0') != std::string_view::npos) {
    return fail(
        fmt::format("bulk redacted export: suffix {} may not hold a path separator or \"..\"",
                    quote_preview(suffix)));
  }
  return std::string(suffix);
}

// With the suffix "_redacted", "a/Notes.TXT" and then "b/Notes.txt" become "Notes_redacted.txt"
// and "Notes_redacted (2).txt", as long as the names fit the limit. taken holds bare file names,
// not paths, so one set serves one folder; it knows the names given out through it, not the files
// already on disk.
std::filesystem::path bulk_output_path(const std::filesystem::path& folder,
                                       std::string_view original_path, std::string_view suffix,
                                       std::set<std::string>& taken) {
  const std::string name = last_component(original_path);
  const auto dot = extension_dot(name);
  const std::string stem = dot ? name.substr(0, *dot) : name;
  const std::string ext = dot ? lower(std::string_view(name).substr(*dot + 1)) : std::string();
  const std::string tail = ext.empty() ? std::string() : "." + ext;
  const std::size_t limit = util::file_name_limit(folder);
  std::string file = util::fit_file_name(stem, std::string(suffix) + tail, limit);
  for (int n = 2; taken.contains(file); ++n) {
    // Each try starts again from the full stem with the number in the tail, so numbers do not pile
    // up, and the fitted name is tested against taken as well.
    file = util::fit_file_name(stem, fmt::format("{} ({}){}", suffix, n, tail), limit);
  }
  taken.insert(file);
  return folder / file;
}

namespace {

// The span type a coded entity's marker names, as detection names its own spans.
std::string_view span_type_of(exports::PiiCategory category) {
  using exports::PiiCategory;
  switch (category) {
    case PiiCategory::PERSON:
      return "person";
    case PiiCategory::ORG:
      return "organization";
    case PiiCategory::LOCATION:
      return "address";
    case PiiCategory::EMAIL:
      return "email";
    case PiiCategory::PHONE:
      return "phone";
    // Categories without a type of their own share "other", which apply_llm_answer also gives to a
    // type it does not know.
    default:
      return "other";
  }
}

}  // namespace

std::vector<ExportSpan> coded_name_spans(const std::vector<db::SegmentRow>& segments,
                                         const exports::PrivacyInputs& privacy,
                                         const exports::PrivacyRegistry* registry,
                                         std::uint64_t file_len) {
  std::vector<ExportSpan> spans;
  if (!registry) return spans;
  std::map<std::string, const exports::PiiEntity*> coded;
  for (const exports::PiiEntity& e : privacy.entities) {
    if (e.status == exports::EntityStatus::coded) coded.emplace(e.id, &e);
  }
  if (coded.empty()) return spans;
  std::map<std::int64_t, std::vector<exports::OccurrenceOverride>> overrides;
  for (const exports::OccurrenceOverride& o : privacy.overrides)
    overrides[o.segment_id].push_back(o);
  const std::unique_ptr<exports::MentionSweep> sweep = registry->sweep(privacy.entities);
  std::set<std::string> taken;
  for (const db::SegmentRow& segment : segments) {
    auto own = overrides.find(segment.id);
    const std::span<const exports::OccurrenceOverride> decided =
        own == overrides.end() ? std::span<const exports::OccurrenceOverride>{} : own->second;
    for (const exports::EntityMention& mention : sweep->find(segment.text, decided)) {
      auto entity = coded.find(mention.entity_id);
      // Only a sure mention is coded in the exports; the copy leaves out the same ones.
      if (entity == coded.end() || mention.tier != 0 || mention.surface.empty()) continue;
      // The form is noted only after the tests above: an unsure mention must not use it up before
      // a sure one comes. Forms compare byte for byte, so "Anna" and "ANNA" give two spans, each
      // typed by its first sure mention.
      if (!taken.insert(mention.surface).second) continue;
      // The numbers are the same for each span and do not say where the mention stood, since the
      // form is searched for throughout the copy.
      spans.push_back(
          {mention.surface, std::string(span_type_of(entity->second->category)), 0, 0, file_len});
    }
  }
  return spans;
}

bool is_partial(const std::vector<ExportWarning>& warnings) {
  // The kinds are matched by their text, so they must agree with what the writer puts in kind.
  // Other warnings, the one from warn_unreviewed among them, do not make a copy partial.
  return std::any_of(warnings.begin(), warnings.end(), [](const ExportWarning& w) {
    return w.kind == "not_found" || w.kind == "spans_tab_or_break";
  });
}

bool warn_unreviewed(const std::vector<ExportJoinRow>& rows, bool include_suggested,
                     std::uint64_t applied, std::vector<ExportWarning>& warnings) {
  if (include_suggested) return false;
  const auto unreviewed = static_cast<std::uint64_t>(std::count_if(
      rows.begin(), rows.end(), [](const ExportJoinRow& r) { return !r.user_confirmed; }));
  if (unreviewed == 0) return false;
  const std::string counted = unreviewed == 1
                                  ? "1 suggestion is unreviewed"
                                  : fmt::format("{} suggestions are unreviewed", unreviewed);
  // Three unconfirmed rows with applied 2 give "3 suggestions are unreviewed and left as written
  // in the copy" and the result false; with applied 0 the text asks for confirmation first and the
  // result is true.
  const std::string detail =
      applied == 0 ? counted + " and nothing was redacted: confirm the suggestions first"
                   : counted + " and left as written in the copy";
  warnings.insert(warnings.begin(), ExportWarning{0, std::string(kUnreviewedWarning), detail});
  return applied == 0;
}

}  // namespace tolvanmere::redact
