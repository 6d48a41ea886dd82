#pragma once
// A job's transcript in the forms language-model tasks need: the speaker rows, the input record
// with its fingerprint, the capped transcript and notes blocks of a prompt, and the summary
// prompt. The functions taking a connection run inside the caller's database task.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/annotations.hpp"
#include "db/job_writes.hpp"
#include "db/meeting_notes.hpp"
#include "db/segments.hpp"
#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::llm {

inline constexpr std::size_t kTranscriptBlockLimit = 40000;
inline constexpr std::size_t kNotesBlockLimit = 8000;

// A job's speakers are read by the database layer, ordered by speaker key.
using db::load_job_speakers;
using db::SpeakerRow;

using Sha256 = std::array<std::uint8_t, 32>;

// SHA-256 over every segment's text followed by a line feed: changes with any text edit, split,
// merge or reorder, not with speakers or times.
Sha256 segments_text_sha256(const std::vector<db::SegmentRow>& segments);
// The key of the cached digest: the texts and the speaker names shown beside them, so that a
// renamed speaker is not answered from a digest that still carries the old name.
Sha256 digest_fingerprint(const std::vector<db::SegmentRow>& segments);
std::string to_hex(const Sha256& digest);

struct TranscriptLine {
  std::int64_t segment_id = 0;
  std::string speaker;
  std::string text;
};

struct TranscriptForLlm {
  std::string job_id;
  std::vector<db::SegmentRow> segments;
  std::vector<SpeakerRow> speakers;
  std::vector<std::pair<std::string, std::string>> speaker_names;
  std::vector<TranscriptLine> lines;
  std::string job_name;
  std::optional<std::string> folder_name;
  std::optional<std::string> meeting_notes;  // a meeting job's notes when not blank
  std::map<std::int64_t, std::int64_t> segment_versions;
  Sha256 text_sha256{};
};

// One snapshot of the job under the caller's hold of the database lock. A missing job row,
// folder or notes leave their fields empty; only the segment, speaker and job reads fail.
Result<TranscriptForLlm> load_transcript_for_llm(db::Connection& conn, std::string_view job_id);

// The human notes of a job and the write of the enhanced notes live with the other notes.
using db::get_notes;
using db::set_enhanced_notes;
// "set enhanced notes author {job}: {cause}"; no row is no error.
using db::set_enhanced_notes_by;

struct Block {
  std::string text;
  bool truncated = false;
};

// "{id} {speaker}: {text}\n" per line while the total stays within 40,000 bytes, then a marker.
Block format_transcript_lines(const std::vector<TranscriptLine>& lines);
// At most 8,000 bytes cut at a character boundary, then a marker.
Block truncate_meeting_notes(std::string_view notes);

// "English" for "en" (any case); "the target language" for anything unknown.
std::string language_display_name(std::string_view code);
std::string summary_system_prompt(std::optional<std::string_view> language);

}  // namespace tolvanmere::llm
