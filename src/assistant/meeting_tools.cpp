// The meeting list tool: upcoming preps and recorded meetings inside the shared folders.
#include <ctime>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "assistant/dispatcher.hpp"
#include "assistant/tool_text.hpp"
#include "bridge/json_value.hpp"
#include "bridge/wire.hpp"
#include "util/text.hpp"

namespace tolvanmere::assistant {
namespace js = util::json_strict;

namespace {

constexpr std::uint64_t kListDefaultLimit = 10;
constexpr std::uint64_t kListMaxLimit = 50;
// Asked of the host before any filtering. Rows outside the scope or the folder filter are dropped
// afterwards, so asking for just `limit` rows could leave too few visible ones.
constexpr std::uint32_t kListHostRows = 500;

}  // namespace

// Words an instant in the machine's local zone, like "Thu 5 Nov 2026 14:00"; "?" stands for an
// instant out of range or one that localtime_r cannot convert.
std::string format_local_datetime(std::int64_t unix_ms) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Rounds toward the past: -1 ms gives 0 - 1 = -1 second, where plain division would give 0 and
  // show the minute after the right one.
  std::int64_t seconds = unix_ms / 1000 - (unix_ms % 1000 < 0 ? 1 : 0);
  // The bounds are the first second of year 1 and the last of year 9999, in UTC; both are
  // accepted.
  if (seconds < -62135596800LL || seconds > 253402300799LL) return "?";
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!::localtime_r(&t, &local)) return "?";
  return fmt::format("{} {} {} {} {:02}:{:02}", kDays[local.tm_wday], local.tm_mday,
                     kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min);
}

// Gives the status alone while the job has no duration, else the status and the duration as clock
// text.
std::string job_facts_line(const db::JobRow& job) {
  const std::string status(db::job_status_text(job.status));
  if (!job.duration_seconds) return status;
  return status + ", " + clock_text(*job.duration_seconds);
}

// Reads the arguments, settles the view and the folder filter, fetches one listing, then writes
// the upcoming and recorded sections. A row is shown when it passes both the scope's sharing rule
// and the caller's filter.
asio::awaitable<ToolOutcome> list_meetings_tool(const js::Value& arguments, ToolContext& context) {
  static constexpr js::FieldKey kKeys[] = {{"when", false}, {"limit", false}, {"folder", false}};
  std::optional<std::string> when;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> folder_arg;
  auto read = js::read_fields(arguments, {"struct ListArgs"}, kKeys,
                              [&](std::size_t i, const js::Value& v) -> js::Checked {
                                if (i == 1) {
                                  // An explicit null leaves `limit` unset, so the default applies
                                  // as it does for a missing field.
                                  if (v.is_null()) return {};
                                  auto n = TRY(bridge::read_u64(v));
                                  limit = n;
                                  return {};
                                }
                                auto t = TRY(js::read_optional_string(v));
                                (i == 0 ? when : folder_arg) = std::move(t);
                                return {};
                              });
  if (!read) co_return invalid_arguments(read.error());
  // A missing or blank `when` turns on both sections. "waiting" shares the recorded section, and
  // an unknown word turns on neither and is refused.
  std::string view = when ? std::string(util::trim_unicode_space(*when)) : "";
  bool upcoming = view.empty() || view == "upcoming";
  bool recorded = view.empty() || view == "recent" || view == "waiting";
  if (!upcoming && !recorded) {
    co_return error_outcome(fmt::format("`when` is upcoming, recent or waiting, not \"{}\".",
                                        sanitize_untrusted_text(view)));
  }
  // No filter lets each folder through; a set, even an empty one, demands membership, which an
  // unfiled meeting cannot meet.
  std::optional<std::set<std::string>> filter;
  if (folder_arg) {
    auto selected = shared_folder_filter(context.scope.folders, *folder_arg);
    if (auto* refusal = std::get_if<ToolOutcome>(&selected)) co_return std::move(*refusal);
    filter = std::move(std::get<std::set<std::string>>(selected));
  }
  // A limit of 0 becomes 1 and 80 becomes 50. It caps the recorded section only; upcoming preps
  // are all listed.
  std::uint64_t k = std::clamp<std::uint64_t>(limit.value_or(kListDefaultLimit), 1, kListMaxLimit);
  bool waiting = view == "waiting";
  auto listing = co_await context.host.list_meetings(waiting, kListHostRows);
  if (!listing) {
    co_return error_outcome("Vornik could not list its meetings: " +
                            sanitize_untrusted_text(listing.error().text()));
  }
  auto shared = [&](const std::optional<std::string>& folder_id) {
    if (!folder_id) return false;
    for (const auto& f : context.scope.folders) {
      if (f.id == *folder_id) return true;
    }
    return false;
  };
  auto in_filter = [&](const std::optional<std::string>& folder_id) {
    return !filter || (folder_id && filter->contains(*folder_id));
  };
  ToolOutcome outcome;
  if (upcoming) {
    std::string lines;
    std::size_t count = 0;
    for (const auto& item : listing->upcoming) {
      const auto& prep = item.prep;
      // A filed prep needs a shared folder. An unfiled one shows when the scope includes unfiled
      // meetings or when the prep has a `made_by`.
      bool visible = prep.folder_id ? shared(prep.folder_id)
                                    : (context.scope.include_unfiled || prep.made_by.has_value());
      if (!visible || !in_filter(prep.folder_id)) continue;
      ++count;
      lines += fmt::format("- prep {}{}\"{}\"{}{}{}{}", prep.id, kDot,
                           sanitize_untrusted_text(prep.title), kDot,
                           prep.planned_at ? format_local_datetime(*prep.planned_at) : "no date",
                           kDot, folder_label(context.scope.folders, prep.folder_id));
      if (!prep.people.empty()) lines += fmt::format("{}{} people", kDot, prep.people.size());
      if (item.file_count > 0) lines += fmt::format("{}{} files", kDot, item.file_count);
      lines += '\n';
    }
    outcome.text +=
        count == 0 ? "No upcoming meetings.\n" : fmt::format("Upcoming ({}):\n{}", count, lines);
  }
  if (recorded) {
    std::string lines;
    // Rows keep the order in which the host returned them; nothing here sorts them.
    for (const auto& item : listing->recorded) {
      // job_ids doubles as the counter of accepted rows, so hidden or filtered rows do not use up
      // the limit.
      if (outcome.job_ids.size() >= k) break;
      const auto& job = item.job;
      if (!db::assistant_may_see_job(context.scope, job) || !in_filter(job.folder_id)) continue;
      outcome.job_ids.push_back(job.id);
      lines += fmt::format("- job {}{}\"{}\"{}{}{}{}{}{}", job.id, kDot,
                           sanitize_untrusted_text(job.name), kDot,
                           format_local_datetime(job.created_at), kDot, job_facts_line(job), kDot,
                           folder_label(context.scope.folders, job.folder_id));
      if (item.has_user_notes) lines += std::string(kDot) + "notes";
      if (job.enhanced_notes_md) {
        // A missing and an empty author are both worded as the built-in model.
        std::string by = job.enhanced_notes_by && !job.enhanced_notes_by->empty()
                             ? sanitize_untrusted_text(*job.enhanced_notes_by)
                             : "Vornik's built-in model";
        lines += fmt::format("{}enhanced notes by {}", kDot, by);
      }
      if (job.follow_up == "waiting") lines += std::string(kDot) + "waiting for follow-up";
      lines += '\n';
    }
    if (outcome.job_ids.empty()) {
      outcome.text +=
          waiting ? "No meetings are waiting for follow-up.\n" : "No recorded meetings.\n";
    } else {
      // The number counts the lines shown, not the matches: 30 visible jobs under the default
      // limit read as 10.
      outcome.text +=
          fmt::format("{} ({}, newest first):\n{}", waiting ? "Waiting for follow-up" : "Recorded",
                      outcome.job_ids.size(), lines);
    }
  }
  outcome.text += "Read one with get_meeting(id).";
  co_return outcome;
}

}  // namespace tolvanmere::assistant
