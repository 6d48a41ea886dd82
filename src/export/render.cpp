/*
 * Turns one job's source data into the bytes of an export file and puts that file in place.
 * prepare_export writes redaction markers, applies privacy and works out the shown names;
 * render_bytes then hands the result to the renderer for the format. stage_render_export writes
 * the bytes through a StagedFile without committing it, and render_export adds the commit.
 * Preparation works on the source it was given by value, so callers that pass a copy keep their
 * own data unchanged.
 */
#include "export/render.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include <fmt/format.h>

#include "export/atomic_write.hpp"
#include "export/text_ranges.hpp"

namespace tolvanmere::exports {
namespace {

std::string marker(const db::RedactionRow& r) {
  return "[REDACTED " + r.entity_type + "]";
}

void mark_segment(db::SegmentRow& segment, std::vector<const db::RedactionRow*> group) {
  // Last span first, so that a marker of another length does not shift the offsets of spans still
  // to be replaced. Offsets count UTF-16 units in the unmarked text.
  std::stable_sort(group.begin(), group.end(),
                   [](const auto* a, const auto* b) { return a->start_char > b->start_char; });
  for (const db::RedactionRow* r : group) {
    segment.text = replace_utf16_range(segment.text, r->start_char, r->end_char, marker(*r));
  }
  if (segment.words_json.empty()) return;
  auto words = read_words_json(segment.words_json);
  if (!words || words->empty()) return;
  // A span stored without times cannot take its words: the words are made again from the
  // marked text, so the redacted ones never reach a word-level output.
  const bool untimed = std::any_of(group.begin(), group.end(),
                                   [](const auto* r) { return !r->start_ms || !r->end_ms; });
  if (untimed) {
    segment.words_json =
        write_words_json(words_from_text(segment.text, segment.start_seconds, segment.end_seconds));
    return;
  }
  // Sorting again by time is possible only after the check above, since the comparison reads both
  // times without testing them. `group` is a copy of pointers, so reordering it leaves the
  // caller's list as it was.
  std::stable_sort(group.begin(), group.end(),
                   [](const auto* a, const auto* b) { return *a->start_ms < *b->start_ms; });
  std::vector<TimedReplacement> replacements;
  for (const db::RedactionRow* r : group)
    replacements.push_back({*r->start_ms, *r->end_ms, marker(*r)});
  segment.words_json = write_words_json(apply_word_replacements(*words, replacements).words);
}

std::uint64_t now_epoch_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number; it
  // becomes 0.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

void apply_redaction_markers(std::vector<db::SegmentRow>& segments,
                             const std::vector<db::RedactionRow>& redactions) {
  std::unordered_map<std::int64_t, std::vector<const db::RedactionRow*>> groups;
  for (const db::RedactionRow& r : redactions) {
    // Unconfirmed redactions leave no trace in the export. The groups point into `redactions`,
    // which stays unchanged while they are used.
    if (r.user_confirmed) groups[r.segment_id].push_back(&r);
  }
  if (groups.empty()) return;
  for (db::SegmentRow& segment : segments) {
    auto group = groups.find(segment.id);
    if (group != groups.end()) mark_segment(segment, group->second);
  }
}

std::vector<std::string> shown_names(const std::vector<db::SegmentRow>& segments,
                                     const std::vector<db::SpeakerRow>& speakers) {
  std::unordered_map<std::string, const std::string*> by_key;
  // try_emplace keeps the first speaker when a key occurs twice.
  for (const db::SpeakerRow& s : speakers) by_key.try_emplace(s.speaker_key, &s.display_name);
  std::vector<std::string> names;
  names.reserve(segments.size());
  // Adds one name per segment in the same order, so that names and segments can be matched by
  // position. A key without a speaker is shown as it is.
  for (const db::SegmentRow& segment : segments) {
    auto found = by_key.find(segment.speaker_key);
    names.push_back(found == by_key.end() ? segment.speaker_key : *found->second);
  }
  return names;
}

PreparedExport prepare_export(ExportSource source, const ExportOptions& options,
                              const PrivacyRegistry* registry) {
  PreparedExport p;
  p.job_id = std::move(source.job_id);
  p.options = options;
  p.segments = std::move(source.segments);
  p.timed = source.timed;
  // Must run before privacy: redaction offsets refer to the stored text, and replacing "Anna" with
  // "Person 1" first would shift later ones by four. The privacy search then sees the markers in
  // place of the redacted words.
  apply_redaction_markers(p.segments, source.redactions);
  p.privacy = apply_privacy_to_segments(p.segments, source.privacy, options.privacy, registry);
  p.speakers = apply_privacy_to_speakers(source.speakers, source.privacy.entities, options.privacy,
                                         registry);
  // Needs the mapped speakers from the step above; the source's speakers would bring back the
  // names just replaced.
  p.shown_names = shown_names(p.segments, p.speakers);
  // Comes after p.privacy is assigned, because it adds the name's unsure forms to that outcome,
  // and a later assignment would discard them.
  p.job_name = apply_privacy_to_name(source.job_name, source.privacy, options.privacy, registry,
                                     &p.privacy.unreplaced_forms);
  p.highlights = std::move(source.highlights);
  return p;
}

Result<std::string> render_bytes(ExportFormat format, const PreparedExport& p) {
  // Cues need times, and made-up ones would claim a timing the document never had.
  if (!p.timed && (format == ExportFormat::Srt || format == ExportFormat::Vtt)) {
    return fail(ErrorCode::invalid_args, std::string(kSubtitlesNeedTimes));
  }
  switch (format) {
    case ExportFormat::Txt:
      return render_txt(p.segments, p.shown_names, p.options, p.timed);
    case ExportFormat::Srt:
      return render_srt(p);
    case ExportFormat::Vtt:
      return render_vtt(p);
    case ExportFormat::Csv:
      return render_csv(p);
    case ExportFormat::NvivoCsv:
      return render_nvivo_csv(p);
    case ExportFormat::Json:
      return render_json(p, now_epoch_ms());
    case ExportFormat::Docx:
      return render_docx(p);
    case ExportFormat::MaxqdaDocx:
      return render_maxqda_docx(p);
    case ExportFormat::Pdf:
      return render_pdf(p);
  }
  // Reached by a format value that has no case above, so it ends in an error and not in an empty
  // file.
  return fail(ErrorCode::invalid_args, "unknown export format");
}

namespace {

// A packing failure of the docx writers names the file being written.
Error with_pack_context(ExportFormat format, const std::filesystem::path& dest, Error error) {
  // Applies to whatever error the two Word formats return; errors of other formats pass through
  // unchanged.
  if (format == ExportFormat::Docx) {
    return std::move(error).within(fmt::format("pack docx {}", dest.string()));
  }
  if (format == ExportFormat::MaxqdaDocx) {
    return std::move(error).within(fmt::format("pack maxqda docx {}", dest.string()));
  }
  return error;
}

}  // namespace

Result<StagedRender> stage_render_export(ExportFormat format, const std::filesystem::path& dest,
                                         ExportSource source, const ExportOptions& options,
                                         const PrivacyRegistry* registry) {
  PreparedExport prepared = prepare_export(std::move(source), options, registry);
  // The whole file is rendered in memory first, so a failed render returns before anything is
  // written for `dest`.
  auto bytes = render_bytes(format, prepared);
  if (!bytes) return fail(with_pack_context(format, dest, std::move(bytes).error()));
  auto staged = TRY(StagedFile::write(dest, *bytes));
  return StagedRender{std::move(staged), std::move(prepared.privacy)};
}

Result<PrivacyOutcome> render_export(ExportFormat format, const std::filesystem::path& dest,
                                     ExportSource source, const ExportOptions& options,
                                     const PrivacyRegistry* registry) {
  auto staged = TRY(stage_render_export(format, dest, std::move(source), options, registry));
  // The privacy outcome is returned only once the commit has succeeded; a failed commit returns
  // its error instead.
  TRY(staged.file.commit());
  return std::move(staged.privacy);
}

}  // namespace tolvanmere::exports
