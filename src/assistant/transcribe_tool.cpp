// The transcribe tool: local audio and video files queued as new jobs, each marked as made by
// the calling assistant; files the assistant can already see in the library are not queued again.
#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "assistant/dispatcher.hpp"
#include "assistant/tool_text.hpp"
#include "bridge/wire.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::assistant {
namespace js = util::json_strict;

namespace {

constexpr std::size_t kTranscribeMaxPaths = 50;
constexpr std::array<std::string_view, 10> kMediaExtensions = {"wav", "mp3", "m4a", "flac", "opus",
                                                               "ogg", "aac", "mp4", "mov",  "webm"};
constexpr std::string_view kToolsLogTarget = "tolvanmere_offline_lib::assistant::tools";

// Why the file at the trimmed path `p` is not transcribed, or none.
std::optional<std::string> refuse_path(const std::string& p) {
  // A relative path would depend on the working directory of this process, which the caller does
  // not know.
  if (p.empty() || p.front() != '/') return "not an absolute path";
  std::error_code error;
  // With the error_code overload a missing file or a denied lookup gives false instead of an
  // exception. Directories are turned away here as well, while a link to a regular file passes.
  if (!std::filesystem::is_regular_file(std::filesystem::path(p), error)) return "file not found";
  std::string name = std::filesystem::path(p).filename().string();
  // Only the part after the last dot counts, in lower case: "talk.final.MP3" gives "mp3". A name
  // such as ".wav" has no extension, since its only dot comes first, and "talk." gives an empty
  // one; both are refused.
  auto dot = name.rfind('.');
  std::string extension =
      dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
  for (auto& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  bool known = !extension.empty() && std::find(kMediaExtensions.begin(), kMediaExtensions.end(),
                                               extension) != kMediaExtensions.end();
  if (known) return std::nullopt;
  std::string list;
  for (auto e : kMediaExtensions) list += (list.empty() ? "" : ", ") + std::string(e);
  return fmt::format("not an audio or video file Vornik transcribes ({})", list);
}

}  // namespace

// Bad arguments, an unusable folder or a failed job listing end the call before anything is
// queued. From then on each path is settled alone and adds one line to the reply, so a bad path
// does not stop the ones after it.
asio::awaitable<ToolOutcome> transcribe_tool(const js::Value& arguments, ToolContext& context) {
  static constexpr js::FieldKey kKeys[] = {{"paths", true}, {"folder", false}};
  std::vector<std::string> paths;
  std::optional<std::string> folder_arg;
  auto read = js::read_fields(arguments, {"struct TranscribeArgs"}, kKeys,
                              [&](std::size_t i, const js::Value& v) -> js::Checked {
                                // The index is the key's position in kKeys: 0 is "paths" and the
                                // other is "folder". A change to that order must be made here too.
                                if (i == 0) {
                                  auto list = TRY(js::read_string_list(v));
                                  paths = std::move(list);
                                  return {};
                                }
                                auto t = TRY(js::read_optional_string(v));
                                folder_arg = std::move(t);
                                return {};
                              });
  if (!read) co_return invalid_arguments(read.error());
  if (paths.empty() || paths.size() > kTranscribeMaxPaths) {
    co_return error_outcome(fmt::format("Pass between 1 and {} paths.", kTranscribeMaxPaths));
  }
  std::optional<db::Folder> folder;
  // A blank folder argument counts as none, so the jobs go to Unfiled instead of failing the
  // lookup.
  if (folder_arg && !util::trim_unicode_space(*folder_arg).empty()) {
    auto resolved = resolve_shared_folder(context.scope.folders, *folder_arg);
    if (auto* refusal = std::get_if<ToolOutcome>(&resolved)) co_return std::move(*refusal);
    folder = std::get<db::Folder>(resolved);
  }
  // The list is read once for all paths, so the search below sees the jobs as they stood before
  // this call queued its own.
  auto jobs = co_await context.host.list_jobs();
  if (!jobs) co_return error_outcome("Vornik could not list its jobs: " + jobs.error().text());
  ToolOutcome outcome;
  std::vector<std::string> lines;
  std::size_t urls = 0;
  for (const auto& given : paths) {
    // `p` is the path used for the file system and for comparison, trimmed only at its ends,
    // because a file name may hold double spaces that cleaning would collapse. `shown` is for the
    // reply alone.
    std::string p(util::trim_unicode_space(given));
    std::string shown = sanitize_untrusted_text(given);
    // URLs are tested first: refuse_path would call them "not an absolute path", and they have to
    // be counted for the status and the note.
    if (bridge::looks_like_url(p)) {
      ++urls;
      lines.push_back(
          fmt::format("- {}: refused \u2014 Vornik takes local file paths only, not URLs", shown));
      continue;
    }
    if (auto why = refuse_path(p)) {
      lines.push_back(fmt::format("- {}: {}", shown, *why));
      continue;
    }
    std::string name = file_name_of(p);
    // Paths are compared as plain text, so "/a/b.wav" and "/a/./b.wav" count as different files. A
    // job outside the assistant's scope is treated as absent and thus not revealed. Cancelled and
    // failed jobs do not count either, which lets the same file be tried again.
    auto present = std::find_if(jobs->begin(), jobs->end(), [&](const JobListRow& row) {
      return row.job.original_path == p && db::assistant_may_see_job(context.scope, row.job) &&
             row.job.status != db::JobStatus::cancelled && row.job.status != db::JobStatus::error;
    });
    if (present != jobs->end()) {
      // The existing job's id is returned like a new one, so the assistant can follow it in the
      // same way.
      outcome.job_ids.push_back(present->job.id);
      lines.push_back(fmt::format("- job {}: {} \u2014 already in Vornik ({})", present->job.id,
                                  name, db::job_status_text(present->job.status)));
      continue;
    }
    nlohmann::ordered_json request = {
        {"path", p},
        {"language", nullptr},
        {"hotwords", nullptr},
        {"enable_diarization", true},
        {"folder_id", folder ? nlohmann::ordered_json(folder->id) : nullptr}};
    auto queued = co_await context.host.enqueue(std::move(request));
    if (!queued) {
      lines.push_back(fmt::format("- {}: Vornik could not queue it: {}", shown,
                                  sanitize_untrusted_text(queued.error().text())));
      continue;
    }
    // The job is already queued at this point, so a failed mark is only logged. Dropping the line
    // or the id would leave the assistant unaware of a job that runs.
    auto marked = co_await context.host.mark_made_by_assistant(*queued, context.client);
    if (!marked) {
      log::warn(kToolsLogTarget, "could not mark the job as made by an assistant",
                {{"job", *queued}, {"error", marked.error().text()}});
    }
    lines.push_back(fmt::format("- job {}: {} \u2014 queued", *queued, name));
    outcome.job_ids.push_back(*queued);
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
  // One id is enough for the call to count as ok, even when it belongs to a job that was already
  // there and other paths were turned down.
  if (!outcome.job_ids.empty()) {
    std::string where =
        folder ? fmt::format("Vornik folder \"{}\"", sanitize_untrusted_text(folder->name))
               : "Unfiled (not in a folder)";
    outcome.text = fmt::format(
        "{}. Transcription runs in the background; this call does not wait.\n{}\nNext: "
        "job_status with these ids, then get_transcript once done.",
        where, joined);
  } else {
    outcome.text = "Nothing was queued.\n" + joined;
    // With no job at all, a single URL among the paths makes the call refused; with only missing
    // or unsuitable files it is an error.
    outcome.status = urls > 0 ? ActivityStatus::refused : ActivityStatus::error;
  }
  // The note is set for successful calls too: two URLs and one good file give status ok with "2
  // URL(s) refused".
  if (urls > 0) outcome.note = fmt::format("{} URL(s) refused", urls);
  co_return outcome;
}

}  // namespace tolvanmere::assistant
