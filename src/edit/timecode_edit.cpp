#include "edit/timecode_edit.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "edit/statements.hpp"
#include "util/ids.hpp"

namespace tolvanmere::edit {
namespace {

// One day: a start timecode is a time of day.
constexpr double kMaxOffsetSeconds = 86400;
constexpr double kMaxFrameRate = 1000;
// A request's offset within this of the stored one keeps the stored provenance.
constexpr double kSameOffset = 0.000001;

struct StoredTimecode {
  std::optional<double> offset;
  std::optional<std::string> source;
};

Result<std::optional<StoredTimecode>> read_timecode(db::Connection& conn, std::string_view job_id) {
  auto stmt =
      conn.prepare("SELECT timecode_offset_seconds, timecode_source FROM jobs WHERE id = ?1");
  if (!stmt) return fail(fmt::format("read timecode {}: {}", job_id, stmt.error()));
  stmt->bind(1, job_id);
  auto row = stmt->step();
  if (!row) return fail(fmt::format("read timecode {}: {}", job_id, row.error()));
  if (!*row) return std::optional<StoredTimecode>();
  return StoredTimecode{stmt->get_opt_double(0), stmt->get_opt_text(1)};
}

// The stored provenance stays while the offset itself is unchanged; any other offset was set by
// the user.
std::string choose_source(const StoredTimecode& stored, double offset) {
  if (stored.offset && stored.source && std::abs(*stored.offset - offset) <= kSameOffset) {
    return *stored.source;
  }
  return "manual";
}

}  // namespace

std::string plain_number(double value) {
  if (value == 0) value = 0;  // negative zero prints as 0
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buffer, end);
}

Status update_project_timecode_row(db::Connection& conn, const UpdateProjectTimecodeRequest& r) {
  const double offset = r.offset_seconds;
  if (!std::isfinite(offset) || offset < 0 || offset >= kMaxOffsetSeconds) {
    return fail("timecode offset out of range: " + plain_number(offset));
  }
  if (r.frame_rate) {
    const double rate = *r.frame_rate;
    if (!std::isfinite(rate) || rate <= 0 || rate > kMaxFrameRate) {
      return fail("frame rate out of range: " + plain_number(rate));
    }
  }
  auto stored = read_timecode(conn, r.job_id);
  if (!stored) return fail(stored.error());
  if (!*stored) return fail(fmt::format("job not found: {}", r.job_id));
  std::optional<std::int64_t> drop_frame;
  if (r.drop_frame) drop_frame = *r.drop_frame ? 1 : 0;
  auto written =
      execute(conn,
              "UPDATE jobs SET timecode_offset_seconds = ?2, timecode_offset_enabled = "
              "?3, timecode_frame_rate = COALESCE(?4, timecode_frame_rate), "
              "timecode_drop_frame = COALESCE(?5, timecode_drop_frame), "
              "timecode_source = ?6, updated_at = ?7 WHERE id = ?1",
              r.job_id, offset, static_cast<std::int64_t>(r.enabled ? 1 : 0), r.frame_rate,
              drop_frame, choose_source(**stored, offset), util::now_unix_ms());
  if (!written)
    return fail(fmt::format("update timecode offset {}: {}", r.job_id, written.error()));
  return {};
}

}  // namespace tolvanmere::edit
