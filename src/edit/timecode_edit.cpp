#include "edit/timecode_edit.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "db/job_writes.hpp"
#include "edit/statements.hpp"
#include "util/ids.hpp"

namespace tolvanmere::edit {
namespace {

// One day: a start timecode is a time of day.
constexpr double kMaxOffsetSeconds = 86400;
constexpr double kMaxFrameRate = 1000;
// A request's offset within this of the stored one keeps the stored provenance.
constexpr double kSameOffset = 0.000001;

using db::StoredTimecode;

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
  auto stored = TRY(db::read_timecode(conn, r.job_id));
  if (!stored) return fail(ErrorCode::not_found, fmt::format("job not found: {}", r.job_id));
  auto written = db::write_timecode(
      conn, r.job_id,
      {offset, r.enabled, r.frame_rate, r.drop_frame, choose_source(*stored, offset)});
  if (!written)
    return fail(written.error().within(fmt::format("update timecode offset {}", r.job_id)));
  return {};
}

}  // namespace tolvanmere::edit
