/*
 * Turns a finished meeting recording into a queued transcription job and ties that job to what was
 * prepared for the meeting. One database task gathers the draft and the prep into an enqueue
 * request, whose name comes from the best title found. The job is queued next, because the prep
 * link, the follow-up mark and the desktop notice all need its id. Failing to build or queue the
 * request fails the whole ingest, while a failed link or mark is only logged. The recording state
 * built at the end carries the job services in its hand-over object.
 */
#include "jobs/meeting_ingest.hpp"

#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "db/meeting_notes.hpp"
#include "db/prep_store.hpp"
#include "pipeline/job_run.hpp"
#include "settings/settings_state.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::jobs {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::meeting_ingest";
constexpr std::size_t kHeadingChars = 60;

// The first 60 characters (not bytes) of `text`.
std::string cut_chars(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < text.size() && chars < limit) {
    auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of a UTF-8 character, so a cut never splits one. With a limit
    // of 2, "aéb" moves i to 1 and then 3, giving "aé".
    std::size_t len = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    i += len;
    ++chars;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

// Only the first line that is not blank decides: it must be a Markdown heading of one to six
// hashes followed by a space or tab. "## Weekly sync" gives "Weekly sync", while "#tag" or plain
// text gives nothing, even if a heading follows further down.
std::optional<std::string> draft_heading(std::string_view draft) {
  std::size_t start = 0;
  while (start <= draft.size()) {
    std::size_t end = draft.find('\n', start);
    std::string_view line = draft.substr(start, end == std::string_view::npos ? end : end - start);
    // Without a further newline, start goes one past the size, which ends the loop; an empty draft
    // therefore gets one pass with an empty line.
    start = end == std::string_view::npos ? draft.size() + 1 : end + 1;
    line = util::trim_unicode_space(line);
    if (line.empty()) continue;
    std::size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    // A line of hashes alone stops here, which also keeps the next line's index within bounds.
    if (hashes < 1 || hashes > 6 || hashes >= line.size()) return std::nullopt;
    if (line[hashes] != ' ' && line[hashes] != '\t') return std::nullopt;
    std::string_view rest = util::trim_unicode_space(line.substr(hashes));
    if (rest.empty()) return std::nullopt;
    // Trimmed again because the cut can fall just after a space.
    return std::string(util::trim_unicode_space(cut_chars(rest, kHeadingChars)));
  }
  return std::nullopt;
}

}  // namespace

// The first source with text wins: the prep's title, the draft's heading, the first app whose name
// is not blank, then plain "Meeting". The date leads in each case.
std::string meeting_job_name(std::string_view date_text, const std::optional<db::MeetingPrep>& prep,
                             const std::optional<std::string>& draft,
                             const std::vector<std::string>& meeting_apps) {
  if (prep) {
    if (auto title = util::trim_unicode_space(prep->title); !title.empty()) {
      return fmt::format("{} - {}", date_text, title);
    }
  }
  if (draft) {
    if (auto heading = draft_heading(*draft)) return fmt::format("{} - {}", date_text, *heading);
  }
  for (const std::string& app : meeting_apps) {
    if (!util::trim_unicode_space(app).empty())
      return fmt::format("{} - Meeting - {}", date_text, app);
  }
  return fmt::format("{} - Meeting", date_text);
}

std::string meeting_date_text(std::chrono::system_clock::time_point at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  // Local time, as the user's clock showed it; localtime_r fills the caller's struct instead of a
  // shared static one.
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M", &local);
  return text;
}

// The draft and the prep are both optional: if either cannot be read, the request is still built
// without what it would have added.
Result<EnqueueJobRequest> build_meeting_request(db::Connection& conn,
                                                const capture::FinishedRecording& input) {
  std::optional<std::string> draft;
  if (auto read = db::get_draft(conn, input.recording_id)) draft = std::move(*read);
  std::optional<db::MeetingPrep> prep;
  if (auto read = db::prep_for_recording(conn, input.recording_id); !read) {
    log::warn(kTarget, "ingest: reading the prep failed",
              {{"recording_id", input.recording_id}, {"error", read.error().text()}});
  } else {
    prep = std::move(*read);
  }
  EnqueueJobRequest request;
  request.path = input.path;
  if (prep && prep->language) request.language = prep->language;
  if (prep) {
    auto words = db::prep_hotwords(*prep);
    // Hotwords stay unset, not empty, when the prep yields none.
    if (!words.empty()) request.hotwords = fmt::format("{}", fmt::join(words, ", "));
  }
  request.verbatim = false;
  request.use_vad = true;
  request.enable_diarization = true;
  request.max_speakers = 6;
  request.parallel = false;
  request.performance_mode = models::PerformanceMode::Auto;
  request.name =
      meeting_job_name(meeting_date_text(input.started_at), prep, draft, input.meeting_apps);
  // The recording's own folder wins over the prep's; with neither, the job gets no folder.
  request.folder_id = input.folder_id ? input.folder_id : prep ? prep->folder_id : std::nullopt;
  // Handing over the same file again gives back the job that already holds its path instead of
  // adding a second.
  request.dedupe_by_path = true;
  request.origin = "meeting";
  request.session_id = input.recording_id;
  return request;
}

asio::awaitable<Result<std::string>> meeting_ingest(capture::FinishedRecording input,
                                                    JobServices services) {
  auto build = [&input](db::Connection& conn) { return build_meeting_request(conn, input); };
  CO_TRY_INTO(EnqueueJobRequest request, co_await services.db->run("build_request", build));
  // Copied now because the request is moved away in the next step and the notice needs the name at
  // the end.
  std::string name = request.name.value_or("");
  CO_TRY_INTO(std::string job_id, co_await enqueue_recording_job(std::move(request), services));
  auto link = [&](db::Connection& conn) {
    return db::promote_recording_link(conn, input.recording_id, job_id);
  };
  // The job is already queued by now, so a failure from here on is logged and the caller still
  // gets the id.
  if (Status linked = co_await services.db->run("promote_recording_link", link); !linked) {
    log::warn(kTarget, "ingest: linking the job to its prep failed",
              {{"job_id", job_id}, {"error", linked.error().text()}});
  }
  if (services.settings) {
    settings::AppSettings snapshot = co_await settings::settings_snapshot(*services.settings);
    const auto& access = snapshot.assistant_access;
    // Both switches must be on; without settings, nothing is marked.
    if (access.enabled && access.meeting_follow_up) {
      db::FollowUpAccess follow{
          true, true, {access.all_folders, access.folder_ids, access.unfiled}};
      auto mark = [&](db::Connection& conn) {
        return db::mark_for_follow_up(conn, follow, job_id);
      };
      if (Status marked = co_await services.db->run("mark_for_follow_up", mark); !marked) {
        log::warn(kTarget, "ingest: marking the meeting for follow-up failed",
                  {{"job_id", job_id}, {"error", marked.error().text()}});
      }
    }
  }
  if (services.meeting_notices) services.meeting_notices->add(job_id, name);
  co_return job_id;
}

std::shared_ptr<capture::RecordingState> make_recording_state(capture::CaptureServices services,
                                                              JobServices jobs) {
  // Taken out before the call: the order in which arguments are evaluated is not fixed, so reading
  // jobs.db beside the move of jobs could find an empty pointer.
  auto db = jobs.db;
  return capture::make_recording_state(std::move(services), std::move(db),
                                       MeetingHandOver{std::move(jobs)});
}

}  // namespace tolvanmere::jobs
