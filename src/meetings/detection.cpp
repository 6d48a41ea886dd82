/*
 * Polls the desktop for signs of a meeting and tells the user interface when the answer changes.
 * meeting_detection_loop gathers a PollEvidence on the blocking pool, gives it to
 * MeetingDetector::poll and passes an announce or clear to apply_action. The detector remembers
 * how long each label has held the microphone and which label it last announced, so one detector
 * must live through the whole loop and see the polls in time order. Microphone use comes from the
 * separate scan thread, whose latest snapshot is read without waiting for a new pass.
 */
#include "meetings/detection.hpp"

#include <mutex>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "meetings/capture_sessions.hpp"
#include "native_messaging/presence.hpp"
#include "platform/audio_devices.hpp"
#include "platform/keep_awake.hpp"
#include "settings/commands.hpp"
#include "settings/meeting_switches.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::meetings {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::meeting::poll";

// Processes of one browser that share a label count once.
std::set<std::string> browser_labels(const ProcessKinds& kinds) {
  std::set<std::string> labels;
  for (const auto& [pid, kind] : kinds) {
    if (!kind.native) labels.insert(kind.label);
  }
  return labels;
}

// Drops expired entries and copies the rest under one lock, so the poll can work on the copy
// without holding it.
std::map<std::string, Clock::time_point> current_dismissals(settings::MeetingSwitches& switches,
                                                            Clock::time_point now) {
  auto& dismissed = switches.dismissed;
  std::lock_guard lock(dismissed.mutex);
  std::erase_if(dismissed.until, [&](const auto& entry) { return entry.second <= now; });
  return dismissed.until;
}

std::set<std::string> snoozed_apps(settings::MeetingSwitches& switches) {
  auto& snoozed = switches.snoozed;
  std::lock_guard lock(snoozed.mutex);
  return snoozed.labels;
}

// The display connection the loop keeps between polls; one loop runs per process.
PollEvidence gather_from_desktop(settings::MeetingSwitches& switches) {
  static std::mutex mutex;
  static auto* desktop = new platform::DesktopWindows;
  // Admits one caller at a time to the shared `desktop`, which is never deleted and so stays valid
  // for a gather still running at exit.
  std::lock_guard lock(mutex);
  return gather_evidence(*desktop, switches);
}

}  // namespace

MeetingDetector::MeetingDetector(std::set<std::string> baseline) : baseline_(std::move(baseline)) {}

void MeetingDetector::track_microphone(const std::set<std::string>& mic_apps, bool busy,
                                       Clock::time_point now) {
  // An app that lets go of the microphone loses its start time; a later hold is measured afresh.
  std::erase_if(mic_since_, [&](const auto& entry) { return !mic_apps.contains(entry.first); });
  // try_emplace keeps the time of a label already present. Assigning would restart its hold at
  // every poll, and held() would not come true.
  for (const auto& label : mic_apps) mic_since_.try_emplace(label, now);
  if (!busy) {
    mic_busy_since_.reset();
  } else if (!mic_busy_since_) {
    mic_busy_since_ = now;
  }
}

bool MeetingDetector::held(const std::string& label, Clock::time_point now) const {
  auto since = mic_since_.find(label);
  // The hold must be longer than kMicHoldMin, not equal to it. The difference is taken only once
  // `now` is known to be later.
  return since != mic_since_.end() && now > since->second && now - since->second > kMicHoldMin;
}

std::vector<MeetingDetector::Record> MeetingDetector::records(const PollEvidence& evidence,
                                                              Clock::time_point now) {
  // No value means that no scan has succeeded yet; an empty set means that nobody holds the
  // microphone. The two must stay apart, because the rules below differ.
  const bool scan = evidence.mic_pids.has_value();
  std::set<std::string> running = running_meeting_apps(evidence.processes);
  ProcessKinds kinds = classify_processes(evidence.processes);
  MeetingWindows windows = scan_meeting_windows(kinds, evidence.windows);

  std::vector<std::string> natives;
  for (const auto& label : running) {
    if (scan || windows.native.contains(label) || !baseline_.contains(label)) {
      natives.push_back(label);
    }
  }
  const std::set<std::uint32_t> no_pids;
  const auto& pids = scan ? *evidence.mic_pids : no_pids;
  track_microphone(microphone_app_labels(evidence.processes, pids), !pids.empty(), now);
  const bool busy_long =
      mic_busy_since_ && now > *mic_busy_since_ && now - *mic_busy_since_ > kMicBusyMin;

  std::vector<Record> found;
  std::optional<std::string> meeting = browser_title_label(windows.browser);
  // A label from a browser window's title wins over the one the extensions report.
  if (!meeting) meeting = evidence.presence_label;
  if (meeting) {
    // The label does not say which browser the meeting is in, so each running browser is a
    // candidate. With a scan it must also have held the microphone long enough; without one the
    // label suffices.
    for (const auto& browser : browser_labels(kinds)) {
      if (!scan || held(browser, now)) found.push_back({browser, *meeting});
    }
  }
  // Native apps follow the browsers, and poll takes the first record that is not silenced, so a
  // browser meeting is preferred.
  for (const auto& label : natives) {
    const bool qualifies = windows.native.contains(label) || (scan ? held(label, now) : busy_long);
    if (qualifies) found.push_back({label, label});
  }
  return found;
}

PollAction MeetingDetector::poll(const PollEvidence& evidence, Clock::time_point now) {
  std::vector<Record> found = records(evidence, now);
  // "Suppressed" stands for meetings that were found but are all snoozed or dismissed, which is
  // not the same as finding none.
  Outcome outcome = found.empty() ? Outcome::nothing : Outcome::suppressed;
  std::string chosen;
  for (const auto& record : found) {
    auto dismissed = evidence.dismissed.find(record.label);
    // Tested again although expired entries were already dropped: `now` was read after the
    // evidence was gathered, and a dismissal may have run out in between.
    const bool is_dismissed = dismissed != evidence.dismissed.end() && dismissed->second > now;
    // Snoozing goes by the app and dismissal by the meeting. For a browser record these are two
    // labels, for a native app the same one.
    if (!evidence.snoozed.contains(record.key) && !is_dismissed) {
      outcome = Outcome::chosen;
      chosen = record.label;
      break;
    }
  }
  // Switching detection off counts as finding nothing, so an announced meeting is cleared as well.
  if (!evidence.enabled) outcome = Outcome::nothing;
  if (outcome == Outcome::suppressed) {
    // A silenced meeting that is still seen keeps its announced label. It is therefore not
    // cleared, nor announced again under that label when the dismissal runs out.
    if (current_label_) return {};
    outcome = Outcome::nothing;
  }
  if (outcome == Outcome::nothing) {
    // During a recording the label is kept and the clear put off; the first poll after it that
    // still finds nothing sends it.
    if (!current_label_ || evidence.recording_active) return {};
    current_label_.reset();
    return {PollAction::Kind::clear, {}};
  }
  // An unchanged label is not announced twice. A different one replaces it with no clear in
  // between.
  if (current_label_ == chosen) return {};
  current_label_ = chosen;
  return {PollAction::Kind::announce, chosen};
}

PollEvidence gather_evidence(platform::DesktopWindows& desktop,
                             settings::MeetingSwitches& switches) {
  PollEvidence evidence;
  evidence.processes = platform::running_processes();
  // A failed listing leaves the windows empty, and the poll goes on with the other evidence.
  if (auto windows = desktop.list()) evidence.windows = std::move(*windows);
  evidence.mic_pids = capture_session_snapshot();
  evidence.presence_label =
      native_messaging::meeting_label_from_extensions(native_messaging::wall_clock_ms());
  evidence.snoozed = snoozed_apps(switches);
  evidence.dismissed = current_dismissals(switches, Clock::now());
  evidence.enabled = switches.detection.load();
  evidence.recording_active = platform::recording_in_progress().load();
  return evidence;
}

void apply_action(const PollAction& action, events::EventEmitter& events,
                  events::WindowService& windows) {
  switch (action.kind) {
    case PollAction::Kind::none:
      return;
    case PollAction::Kind::announce:
      (void)settings::emit_meeting_state_changed(events, true, {action.label});
      // The state event has already gone out, so listeners learn of the meeting even when there is
      // no popup window.
      if (windows.exists(settings::kMeetingPopupLabel)) {
        (void)windows.show(settings::kMeetingPopupLabel);
      }
      return;
    case PollAction::Kind::clear:
      (void)settings::emit_meeting_state_changed(events, false, {});
      settings::hide_meeting_popup(windows);
      return;
  }
}

asio::awaitable<void> meeting_detection_loop(DetectionServices services) {
  auto& runtime = util::Runtime::global();
  // Named before they are awaited: a lambda temporary inside a co_await expression does not live
  // long enough under this compiler.
  auto list_running = [] { return running_meeting_apps(platform::running_processes()); };
  auto baseline = co_await util::run_blocking(runtime, std::move(list_running));
  MeetingDetector detector(std::move(baseline));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = Clock::now();
  for (;;) {
    auto gather = [switches = services.switches] { return gather_from_desktop(*switches); };
    auto evidence = co_await util::run_blocking(runtime, std::move(gather));
    // The clock is read after the gather, so time spent there counts towards the holds.
    PollAction action = detector.poll(evidence, Clock::now());
    if (action.kind != PollAction::Kind::none) {
      log::info(kTarget, "meeting state changed",
                {{"detected", action.kind == PollAction::Kind::announce ? "true" : "false"},
                 {"label", action.label}});
      apply_action(action, *services.events, *services.windows);
    }
    // Ticks missed while a poll ran late are skipped, not caught up.
    next += services.period;
    auto now = Clock::now();
    // With a period of 2 s, a poll due at 10 that ends at 15 would leave the next one at 12; it is
    // moved to 15, runs at once, and later ticks count from there.
    if (next < now) next = now;
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

void start_meeting_detection(DetectionServices services) {
  static std::once_flag scan_started;
  // Repeated calls share one scan thread. Its start error can be dropped because the snapshot then
  // stays absent, a case records() has rules for.
  std::call_once(scan_started,
                 [] { (void)start_capture_session_scan(platform::capture_session_pids); });
  util::Runtime::global().spawn(meeting_detection_loop(std::move(services)));
}

}  // namespace tolvanmere::meetings
