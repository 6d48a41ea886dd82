// The tools on one meeting: get_meeting reads it, prepare_meeting creates or changes its prep,
// and save_meeting_notes, save_user_notes and save_context write its texts under version tokens.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "assistant/dispatcher.hpp"
#include "assistant/meeting_reading.hpp"
#include "assistant/meeting_tokens.hpp"
#include "assistant/tool_text.hpp"
#include "bridge/wire.hpp"
#include "util/text.hpp"

namespace tolvanmere::assistant {
namespace js = util::json_strict;

namespace {

// A longer title is cut to this many characters, not refused.
constexpr std::size_t kPrepTitleChars = 200;
// Names past this count are dropped without an error.
constexpr std::size_t kPrepPeople = 50;
// Counts the terms already stored in the prep as well as the new ones.
constexpr std::size_t kPrepTerms = 200;
// A longer list refuses the whole call before anything is stored.
constexpr std::size_t kPrepFiles = 20;

// Reads string fields (index set in `lists` reads a string list; `flag` a boolean).
struct SaveArgs {
  std::string id;
  std::string markdown;
  std::string base_version;
  // Stays false for the tools that read their arguments without `append`.
  bool append = false;
};

// Serves the three save tools from one key table: the span covers the first three keys, or all
// four when `append` is allowed. `append` must therefore stay last, and the indexes tested below
// must follow the table's order.
js::Checked read_save_args(const js::Value& arguments, bool with_append, SaveArgs& args) {
  static constexpr js::FieldKey kKeys[] = {
      {"id", true}, {"markdown", true}, {"base_version", true}, {"append", false}};
  std::span<const js::FieldKey> keys(kKeys, with_append ? 4 : 3);
  return js::read_fields(
      arguments, {with_append ? "struct UserNotesArgs" : "struct SaveArgs"}, keys,
      [&](std::size_t i, const js::Value& v) -> js::Checked {
        if (i == 3) {
          auto b = TRY(js::read_bool(v));
          args.append = b;
          return {};
        }
        auto t = TRY(js::read_string(v));
        (i == 0 ? args.id : i == 1 ? args.markdown : args.base_version) = std::move(t);
        return {};
      });
}

// ---- `when` of prepare_meeting ----

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  // Checks its own bounds, so callers may pass a position near or past the end. After a false
  // result `out` may hold a partial number: four digits asked of "12x4" leave 12.
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Wall-clock fields without a zone. read_civil fills them by shape alone, so 2026-13-45 gets in
// and valid_civil has to run before they are used.
struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool valid_civil(const CivilTime& t) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked here before it indexes kDays below. Second 60 passes as a leap second;
  // parse_rfc3339 folds it to 59 and local_instant refuses it.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59 || t.second > 60)
    return false;
  bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  // The table holds 29 for February, cut to 28 outside leap years: 2000 keeps 29, 2100 does not.
  int limit = t.month == 2 && !leap ? 28 : kDays[t.month - 1];
  return t.day <= limit;
}

// Days from 1970-01-01 in the Gregorian calendar, negative before it. Years are counted from
// March, so the leap day comes last and needs no special case. For 1970-01-01: y = 1969, era = 4,
// yoe = 369, doy = 306, doe = 135080, and 584388 + 135080 - 719468 = 0.
std::int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  // Rounds down for negative years too: January of year 0 gives y = -1, era = -1 and yoe = 399,
  // which keeps yoe within 0 to 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

// "YYYY-MM-DD", a separator from `separators`, "hh:mm" and, with `seconds`, ":ss"; the length
// read is returned, 0 when the text does not start with that form.
std::size_t read_civil(std::string_view s, std::string_view separators, bool seconds,
                       CivilTime& t) {
  // The first digits call is bounds-checked by itself; the size test after it makes the direct
  // reads of s[4] to s[13] valid, so it must stay ahead of them.
  if (!digits(s, 0, 4, t.year) || s.size() < 16 || s[4] != '-' || !digits(s, 5, 2, t.month) ||
      s[7] != '-' || !digits(s, 8, 2, t.day) || separators.find(s[10]) == std::string_view::npos ||
      !digits(s, 11, 2, t.hour) || s[13] != ':' || !digits(s, 14, 2, t.minute))
    return 0;
  t.second = 0;
  // Text after the minutes is left unread; the caller compares the returned length with the size
  // of its text.
  if (!seconds) return 16;
  if (s.size() < 19 || s[16] != ':' || !digits(s, 17, 2, t.second)) return 0;
  return 19;
}

// Needs seconds and a zone: "2026-11-05T14:00:00+01:00" gives an instant, while the same text
// without "+01:00" gives nullopt and is left to the local forms of parse_when.
std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  CivilTime t;
  std::size_t at = read_civil(s, "Tt ", true, t);
  if (at == 0 || !valid_civil(t)) return std::nullopt;
  std::int64_t ms = 0;
  if (at < s.size() && s[at] == '.') {
    std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    // A point must be followed by at least one digit.
    if (at == start) return std::nullopt;
    // Keeps milliseconds and drops finer digits: ".5" is padded to 500 and ".123456" is cut to
    // 123. With exactly three digits, stoi can neither fail nor overflow.
    std::string fraction(s.substr(start, std::min<std::size_t>(at - start, 3)));
    while (fraction.size() < 3) fraction += '0';
    ms = std::stoi(fraction);
  }
  std::int64_t offset = 0;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int h = 0, m = 0;
    if (!digits(s, at + 1, 2, h) || at + 3 >= s.size() || s[at + 3] != ':' ||
        !digits(s, at + 4, 2, m) || h > 23 || m > 59)
      return std::nullopt;
    // The offset says how far the written time is ahead of UTC, so it is subtracted below:
    // 14:00+01:00 has offset 3600 and becomes 13:00 UTC.
    offset = (s[at] == '-' ? -1 : 1) * (h * 3600 + m * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text invalid.
  if (at != s.size()) return std::nullopt;
  // Second 60 counts as 59, which keeps the instant in the minute that was written.
  std::int64_t secs = days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 +
                      t.minute * 60 + std::min(t.second, 59) - offset;
  return secs * 1000 + ms;
}

// Local wall time to an instant: a skipped time fails, a repeated one takes the earlier instant.
std::optional<std::int64_t> local_instant(const CivilTime& t) {
  if (!valid_civil(t) || t.second > 59) return std::nullopt;
  std::optional<std::int64_t> found;
  // mktime is asked once with daylight saving on and once with it off, since a local time may
  // exist under either or both. The tm is built anew each round because mktime rewrites it.
  for (int dst : {1, 0}) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = dst;
    std::time_t at = std::mktime(&tm);
    if (at == static_cast<std::time_t>(-1)) continue;
    // mktime shifts a time that does not exist under the given flag, for example 02:30 to 03:30,
    // in place of failing. Reading the fields back exposes the shift and drops that guess; a time
    // skipped in spring loses both.
    if (tm.tm_year != t.year - 1900 || tm.tm_mon != t.month - 1 || tm.tm_mday != t.day ||
        tm.tm_hour != t.hour || tm.tm_min != t.minute)
      continue;
    // Both guesses survive with different instants when the clock is set back and an hour repeats.
    if (!found || at < *found) found = at;
  }
  if (!found) return std::nullopt;
  return *found * 1000;
}

// Tries the form with a zone first, then the local forms with a space or "T" and with or without
// seconds. nullopt means that none fitted or that the local time does not exist.
std::optional<std::int64_t> parse_when(std::string_view s) {
  if (auto instant = parse_rfc3339(s)) return instant;
  struct Form {
    std::string_view separator;
    bool seconds;
  } forms[] = {{" ", false}, {"T", false}, {" ", true}, {"T", true}};
  for (const auto& form : forms) {
    CivilTime t;
    std::size_t used = read_civil(s, form.separator, form.seconds, t);
    // The form must cover the whole text: "2026-11-05 14:00:30" matches the short form for 16 of
    // its 19 characters, is passed over, and is read by the form with seconds.
    if (used == 0 || used != s.size()) continue;
    if (auto instant = local_instant(t)) return instant;
  }
  return std::nullopt;
}

// Trims names, skips blank ones and drops repeats regardless of case, keeping the first spelling
// and the given order: "Ann", " ann " and "" give just "Ann". `lower` holds the comparison keys in
// step with `people`.
std::vector<std::string> collect_people(const std::vector<std::string>& given) {
  std::vector<std::string> people;
  std::vector<std::string> lower;
  for (const auto& entry : given) {
    // Tests the names kept so far, so blanks and repeats do not use up places.
    if (people.size() >= kPrepPeople) break;
    std::string name = util::trimmed(entry);
    if (name.empty()) continue;
    std::string key = util::unicode_lower(name);
    if (std::find(lower.begin(), lower.end(), key) != lower.end()) continue;
    lower.push_back(std::move(key));
    people.push_back(std::move(name));
  }
  return people;
}

// Adds to the stored terms and removes none. A term that is already there, apart from ASCII case,
// is left untouched with its own flags; terms added earlier in the same call count as known too.
void append_vocabulary(std::vector<db::PrepTerm>& terms, const std::vector<std::string>& given) {
  for (const auto& entry : given) {
    std::string term = util::trimmed(entry);
    if (term.empty()) continue;
    if (terms.size() >= kPrepTerms) break;
    bool known = std::any_of(terms.begin(), terms.end(),
                             [&](const db::PrepTerm& t) { return same_ascii_case(t.term, term); });
    if (known) continue;
    terms.push_back(db::PrepTerm{term, "typed", true, std::nullopt, std::nullopt, false});
  }
}

// An empty optional means the caller did not give the field, and an update then keeps the stored
// value.
struct PrepareArgs {
  std::optional<std::string> id, base_version, title, when, folder, agenda, language;
  std::optional<std::vector<std::string>> people, vocabulary, files;
};

js::Checked read_prepare_args(const js::Value& arguments, PrepareArgs& args) {
  static constexpr js::FieldKey kKeys[] = {
      {"id", false},       {"base_version", false}, {"title", false},  {"when", false},
      {"folder", false},   {"people", false},       {"agenda", false}, {"vocabulary", false},
      {"language", false}, {"files", false}};
  // Indexed by position in kKeys, with nullptr at the list fields. Those, and index 9 past the end
  // of this table, are handled by the list branch below, so a change to kKeys must be carried into
  // both places.
  std::optional<std::string>* texts[] = {
      &args.id, &args.base_version, &args.title, &args.when,    &args.folder,
      nullptr,  &args.agenda,       nullptr,     &args.language};
  return js::read_fields(
      arguments, {"struct PrepareArgs"}, kKeys,
      [&](std::size_t i, const js::Value& v) -> js::Checked {
        // A null counts as not given and clears nothing; clearing takes an empty string where the
        // field allows it.
        if (v.is_null()) return {};
        if (i == 5 || i == 7 || i == 9) {
          auto list = TRY(js::read_string_list(v));
          (i == 5 ? args.people : i == 7 ? args.vocabulary : args.files) = std::move(list);
          return {};
        }
        auto t = TRY(js::read_string(v));
        *texts[i] = std::move(t);
        return {};
      });
}

// One line of the prepare_meeting reply for a document the assistant asked to link.
asio::awaitable<std::string> link_file(AssistantHost& host, std::string prep_id,
                                       std::string given) {
  // Replies show this cleaned label or the cleaned file name, not the raw argument.
  std::string label = sanitize_untrusted_text(given);
  std::string p = util::trimmed(given);
  // Tested before the path check, so that a URL gets its own refusal and not the one about
  // absolute paths.
  if (bridge::looks_like_url(p)) {
    co_return fmt::format("- {}: refused \u2014 local files only, not URLs", label);
  }
  if (p.empty() || p.front() != '/') co_return fmt::format("- {}: not an absolute path", label);
  // With an error code, is_regular_file reports trouble as false and does not throw. A directory
  // or a path that cannot be examined also ends as "file not found".
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::path(p), error)) {
    co_return fmt::format("- {}: file not found", label);
  }
  // Taken before `p` is moved into the host call below.
  std::string name = sanitize_untrusted_text(std::filesystem::path(p).filename().string());
  if (name.empty()) name = label;
  auto linked = co_await host.link_prep_file(std::move(prep_id), std::move(p));
  if (!linked) {
    co_return fmt::format("- {}: not linked \u2014 {}", name,
                          sanitize_untrusted_text(linked.error().text()));
  }
  co_return fmt::format("- {}: linked ({} candidate terms for the user to tick)", name, *linked);
}

}  // namespace

// ---- get_meeting ----

asio::awaitable<ToolOutcome> get_meeting_tool(const js::Value& arguments, ToolContext& context) {
  static constexpr js::FieldKey kKeys[] = {{"id", true}};
  std::string id;
  auto read = js::read_fields(arguments, {"struct GetArgs"}, kKeys,
                              [&](std::size_t, const js::Value& v) -> js::Checked {
                                auto t = TRY(js::read_string(v));
                                id = std::move(t);
                                return {};
                              });
  if (!read) co_return invalid_arguments(read.error());
  // read_meeting applies the sharing rule and has its refusal ready, so a hidden or unknown
  // meeting ends the call here.
  auto found = co_await read_meeting(context.host, context.scope, id);
  if (auto* reply = std::get_if<ToolOutcome>(&found)) co_return std::move(*reply);
  const auto& view = std::get<MeetingView>(found);
  ToolOutcome outcome;
  outcome.text = render_meeting(view, context.scope.folders);
  // Only a recorded meeting has a job id to report; a prep without a recording is named through
  // the note instead.
  if (view.job) outcome.job_ids.push_back(view.job->id);
  outcome.note = prep_label(view);
  co_return outcome;
}

// ---- prepare_meeting ----

asio::awaitable<ToolOutcome> prepare_meeting_tool(const js::Value& arguments,
                                                  ToolContext& context) {
  // Collects the full prep in `pending`, checks the arguments, and stores it once, so an invalid
  // argument leaves nothing half written. Files come last because linking needs the id of the
  // stored prep.
  PrepareArgs args;
  if (auto read = read_prepare_args(arguments, args); !read) {
    co_return invalid_arguments(read.error());
  }
  db::SavePrep pending;
  if (args.id) {
    auto found = co_await read_meeting(context.host, context.scope, *args.id);
    if (auto* reply = std::get_if<ToolOutcome>(&found)) co_return std::move(*reply);
    auto& view = std::get<MeetingView>(found);
    // A recording closes the prep for changes. The reply carries the job id, as this id names a
    // job by now.
    if (view.job) {
      auto refused = refused_outcome(
          "This meeting has been recorded; its prep can no longer change. Save background with "
          "save_context instead.",
          "meeting already recorded");
      refused.job_ids.push_back(view.job->id);
      co_return refused;
    }
    // Only its presence is checked here; its value goes to store_prep along with the new fields.
    if (!args.base_version) {
      co_return error_outcome(
          "Pass the base_version from get_meeting (or the last prepare_meeting) to update a prep.");
    }
    const auto& prep = *view.prep;
    // Starts from the stored fields, so arguments the caller leaves out keep their values. Without
    // an `id`, `pending` stays as constructed and a new prep is made.
    pending =
        db::SavePrep{prep.id,        prep.title,  prep.planned_at, prep.notes_md, prep.language,
                     prep.folder_id, prep.people, prep.vocabulary, std::nullopt};
  }
  if (args.title) {
    pending.title = std::string(take_chars(util::trim_unicode_space(*args.title), kPrepTitleChars));
  }
  // Looks at the resulting title, not the argument, which catches both a new prep without a title
  // and an update that would blank one.
  if (util::trim_unicode_space(pending.title).empty()) {
    co_return error_outcome("Pass a `title` for the meeting.");
  }
  if (args.when) {
    std::string when = util::trimmed(*args.when);
    // An empty `when` removes the planned date.
    if (when.empty()) {
      pending.planned_at.reset();
    } else if (auto at = parse_when(when)) {
      pending.planned_at = *at;
    } else {
      co_return error_outcome(
          fmt::format("`when` must be a local date and time like 2026-11-05 14:00, not \"{}\".",
                      sanitize_untrusted_text(when)));
    }
  }
  // A blank folder is ignored, unlike a blank `when`, so this argument can move a prep but not
  // take it out of its folder.
  if (args.folder && !util::trim_unicode_space(*args.folder).empty()) {
    auto resolved = resolve_shared_folder(context.scope.folders, *args.folder);
    if (auto* refusal = std::get_if<ToolOutcome>(&resolved)) co_return std::move(*refusal);
    pending.folder_id = std::get<db::Folder>(resolved).id;
  }
  if (args.agenda) {
    if (char_count(*args.agenda) > kMeetingTextLimit) {
      co_return error_outcome(
          fmt::format("`agenda` is over {} characters; shorten it.", kMeetingTextLimit));
    }
    // Measures the stored agenda. A prep that is already over the limit still accepts other
    // changes, but not a new agenda.
    if (char_count(pending.notes_md) > kMeetingTextLimit) {
      co_return error_outcome(
          "The prep's agenda is too long to replace safely; leave `agenda` out.");
    }
    // An empty agenda clears the stored one.
    pending.notes_md = util::trimmed(*args.agenda);
  }
  // The given people replace the stored list, while vocabulary below is added to it.
  if (args.people) pending.people = collect_people(*args.people);
  if (args.vocabulary) append_vocabulary(pending.vocabulary, *args.vocabulary);
  if (args.language) {
    std::string code = util::trimmed(*args.language);
    // Lowers ASCII letters only, so "NL" is stored as "nl"; other bytes stay as they are and fail
    // the test below.
    for (auto& c : code) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    bool valid = code.size() < 9 && std::all_of(code.begin(), code.end(), [](char c) {
                   return (c >= 'a' && c <= 'z') || c == '-';
                 });
    // Has to come before `valid`, because "auto" and the empty string would both pass that test
    // and be stored as a code.
    if (code.empty() || code == "auto") {
      pending.language.reset();
    } else if (valid) {
      pending.language = code;
    } else {
      co_return error_outcome("`language` is a code like nl or en, or auto.");
    }
  }
  // Checked ahead of store_prep, so too many files do not leave a saved prep behind an error
  // reply.
  if (args.files && args.files->size() > kPrepFiles) {
    co_return error_outcome(fmt::format("Link at most {} files per call.", kPrepFiles));
  }
  // A base_version given without an `id` is dropped, since a new prep has nothing to compare it
  // with.
  std::optional<std::string> base = args.id ? args.base_version : std::nullopt;
  std::string client = context.client;
  auto saved =
      co_await context.host.store_prep(std::move(pending), std::move(base), std::move(client));
  if (!saved) co_return meeting_error_reply(saved.error(), args.id.value_or(""), "prep");
  std::vector<std::string> file_lines;
  if (args.files) {
    // Links one file at a time. A file that fails gets its own line and neither stops the next
    // ones nor undoes the saved prep.
    for (const auto& given : *args.files) {
      std::string line = co_await link_file(context.host, saved->id, given);
      file_lines.push_back(std::move(line));
    }
  }
  std::string title = sanitize_untrusted_text(saved->title);
  ToolOutcome outcome;
  outcome.note = fmt::format("prep \"{}\"", title);
  // Worded from the prep the host returned, not from `pending`. The token is computed from that
  // same prep, so the caller can pass it to the next update without reading the meeting again.
  outcome.text =
      fmt::format("Prep \"{}\" {} in Vornik (prep {}){}{}{}{}. base_version: {}.", title,
                  args.id ? "updated" : "created", saved->id, kDot,
                  saved->planned_at ? format_local_datetime(*saved->planned_at) : "no date", kDot,
                  folder_label(context.scope.folders, saved->folder_id), prep_base_version(*saved));
  if (!file_lines.empty()) {
    outcome.text += "\nFiles:";
    for (const auto& line : file_lines) outcome.text += "\n" + line;
  }
  outcome.text +=
      "\nThe user sees it under Upcoming in Vornik and records the meeting from it. Keep "
      "background you gathered with save_context.";
  co_return outcome;
}

// ---- the notes tools ----

namespace {

enum class NotesTool { enhanced, user, context };

// The common body of the three save tools: read the arguments, find the meeting, check the text,
// then make the one host call that `tool` selects. The host gets the caller's base_version, and a
// success reply gives the new one for the next write.
asio::awaitable<ToolOutcome> save_meeting_text(const js::Value& arguments, ToolContext& context,
                                               NotesTool tool) {
  SaveArgs args;
  if (auto read = read_save_args(arguments, tool == NotesTool::user, args); !read) {
    co_return invalid_arguments(read.error());
  }
  auto found = co_await read_meeting(context.host, context.scope, args.id);
  if (auto* reply = std::get_if<ToolOutcome>(&found)) co_return std::move(*reply);
  const auto& view = std::get<MeetingView>(found);
  // These two refusals leave only the context tool with an unrecorded meeting, which is why the
  // enhanced and user cases below may use view.job without a test.
  if (!view.job && tool == NotesTool::enhanced) {
    co_return error_outcome(
        "This meeting has not been recorded yet; there is nothing to follow up.");
  }
  if (!view.job && tool == NotesTool::user) {
    co_return error_outcome(
        "This meeting has not been recorded yet, so it has no notes of the user's. Write its "
        "agenda with prepare_meeting.");
  }
  std::string markdown = util::trimmed(args.markdown);
  // Blank text is refused for both kinds of notes but goes through for a context note.
  if (markdown.empty() && tool != NotesTool::context) {
    co_return error_outcome("Pass the notes in `markdown`.");
  }
  if (char_count(markdown) > kMeetingTextLimit) {
    co_return error_outcome(
        fmt::format("`markdown` is over {} characters; shorten it.", kMeetingTextLimit));
  }
  std::string base = util::trimmed(args.base_version);
  ToolOutcome outcome;
  // Set before the write, because fail_with copies the ids so that a failed write still names its
  // meeting.
  if (view.job) outcome.job_ids.push_back(view.job->id);
  auto fail_with = [&](const Error& error, std::string_view what) {
    auto reply = meeting_error_reply(error, args.id, what);
    reply.job_ids = outcome.job_ids;
    return reply;
  };
  std::string name = view.job ? sanitize_untrusted_text(view.job->name) : "";
  switch (tool) {
    case NotesTool::enhanced: {
      auto saved =
          co_await context.host.save_meeting_notes(view.job->id, base, markdown, context.client);
      if (!saved) co_return fail_with(saved.error(), "enhanced notes");
      outcome.text = fmt::format(
          "Saved as the Enhanced notes of \"{}\" in Vornik; the user's own notes are unchanged. "
          "base_version is now {}.",
          name, *saved);
      break;
    }
    case NotesTool::user: {
      auto saved = co_await context.host.save_user_notes(view.job->id, base, markdown, args.append,
                                                         context.client);
      if (!saved) co_return fail_with(saved.error(), "user's notes");
      outcome.text =
          fmt::format("{} the user's notes (My notes) of \"{}\" in Vornik. base_version is now {}.",
                      args.append ? "Added to" : "Replaced", name, *saved);
      outcome.note = args.append ? "added to My notes" : "replaced My notes";
      break;
    }
    case NotesTool::context: {
      // The prep's id is preferred when the view has both, whereas the name shown below prefers
      // the recording's. A view without a prep must hold a job here.
      std::string target = view.prep ? view.prep->id : view.job->id;
      auto saved = co_await context.host.save_context(target, base, markdown, context.client);
      if (!saved) co_return fail_with(saved.error(), "context note");
      std::string shown = view.job ? name : sanitize_untrusted_text(view.prep->title);
      outcome.text = fmt::format("Saved the context note of \"{}\". base_version is now {}.", shown,
                                 saved->version);
      // Gives a note only for a prep without a recording; a recorded meeting is already reported
      // through job_ids.
      outcome.note = prep_label(view);
      break;
    }
  }
  co_return outcome;
}

}  // namespace

asio::awaitable<ToolOutcome> save_meeting_notes_tool(const js::Value& arguments,
                                                     ToolContext& context) {
  co_return co_await save_meeting_text(arguments, context, NotesTool::enhanced);
}

// The only one of the three tools whose arguments include `append`, which chooses between adding
// to the user's notes and replacing them.
asio::awaitable<ToolOutcome> save_user_notes_tool(const js::Value& arguments,
                                                  ToolContext& context) {
  co_return co_await save_meeting_text(arguments, context, NotesTool::user);
}

asio::awaitable<ToolOutcome> save_context_tool(const js::Value& arguments, ToolContext& context) {
  co_return co_await save_meeting_text(arguments, context, NotesTool::context);
}

}  // namespace tolvanmere::assistant
