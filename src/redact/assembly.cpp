// Assembly of a redacted export's spans from the job's stored redactions.
#include <fmt/format.h>

#include "redact/writers.hpp"

namespace tolvanmere::redact {

Result<ExportJoin> load_export_join(db::Connection& conn, std::string_view job_id,
                                    std::string_view label, bool refuse_audio) {
  auto job = TRY(db::get_job_row(conn, job_id));
  if (!job) return fail(ErrorCode::not_found, fmt::format("job not found: {}", job_id));
  if (refuse_audio && job->source_kind == "audio") {
    return fail(
        ErrorCode::invalid_args,
        fmt::format(
            "redacted export is only available for document/subtitle jobs (job {} is audio)",
            job_id));
  }
  // The job row is moved here, so the query below reads the id from join.job and no longer from
  // job.
  ExportJoin join{std::move(*job), {}};
  auto rows = TRY(db::load_redaction_join_rows(conn, join.job.id, label));
  join.rows = std::move(rows);
  return join;
}

// Walks the text once, counting units and bytes side by side. In "aéb" the range 1 to 2 starts at
// byte 1 and ends at byte 3, which gives "é".
std::optional<std::string> char_range_slice(std::string_view text, std::int64_t start_char,
                                            std::int64_t end_char) {
  if (end_char < start_char || start_char < 0 || text.empty()) return std::nullopt;
  // Positions count UTF-16 code units, as the detectors stored them: a character outside the
  // Basic Multilingual Plane takes two, and an offset between its two halves names nothing.
  std::int64_t units = 0;
  std::optional<std::size_t> from;
  std::size_t i = 0;
  while (true) {
    if (units == start_char && i < text.size()) from = i;
    // Tested before the end of the text, so a range that closes exactly there still succeeds.
    if (units == end_char) {
      if (!from) return std::nullopt;
      return std::string(text.substr(*from, i - *from));
    }
    // Units beyond the end mean it was stepped over: with a four-byte character first, an end of 1
    // is missed as the count goes from 0 to 2.
    if (i >= text.size() || units > end_char) return std::nullopt;
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t width = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    units += c >= 0xF0 ? 2 : 1;
    i = std::min(text.size(), i + width);
  }
}

std::vector<ExportSpan> build_export_spans(const std::vector<ExportJoinRow>& rows,
                                           bool include_suggested, std::uint64_t file_len) {
  std::vector<ExportSpan> spans;
  for (const ExportJoinRow& row : rows) {
    if (!row.user_confirmed && !include_suggested) continue;
    std::optional<std::string> literal =
        char_range_slice(row.segment_text, row.start_char, row.end_char);
    // An empty range inside the text yields an empty string, which gives nothing to search for.
    if (!literal || literal->empty()) continue;
    const std::uint64_t start = row.chunk_byte_start && *row.chunk_byte_start > 0
                                    ? static_cast<std::uint64_t>(*row.chunk_byte_start)
                                    : 0;
    std::uint64_t end = file_len;
    if (row.chunk_byte_end) {
      // Negative values become 0 before the cast, as they would otherwise wrap to huge numbers and
      // be cut to the file length. With a file of 100 bytes, a stored end of 250 becomes 100.
      end = std::min<std::uint64_t>(
          file_len, static_cast<std::uint64_t>(std::max<std::int64_t>(0, *row.chunk_byte_end)));
    }
    // The offsets are those of the chunk, not of the literal within it.
    spans.push_back({std::move(*literal), row.entity_type, row.redaction_id, start, end});
  }
  return spans;
}

}  // namespace tolvanmere::redact
