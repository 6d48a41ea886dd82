/*
 * Reads the request records and runs the commands for auto-update, full-HD recording, meeting
 * detection, snoozed applications and the meeting pop-up. A setter saves through update_settings
 * first; the detection and snooze setters then copy the saved value into MeetingSwitches, so a
 * failed save leaves the running switches as they were. Getters answer from a settings snapshot,
 * not from the switches. Dismissals live in the switches alone and are not saved. The helpers at
 * the end are where the switches, the state event and the pop-up are changed.
 */
#include <algorithm>
#include <chrono>
#include <set>

#include "settings/commands.hpp"
#include "settings/meeting_switches.hpp"
#include "settings/settings_file.hpp"
#include "util/log.hpp"

namespace tolvanmere::settings {
namespace {

namespace js = util::json_strict;

// Ten minutes, counted on the steady clock, so setting the system time does not lengthen or
// shorten a dismissal.
constexpr std::chrono::seconds kDismissFor{600};

// Each request type R gets its own instantiation and so its own static field table, built on the
// first call; R must have a bool member named `enabled`.
template <class R>
js::Decoded<R> read_enabled_request(const js::Value& value, std::string_view expected) {
  static const std::vector<js::Field<R>> fields = {
      js::field("enabled", &R::enabled, js::read_bool, true),
  };
  return js::read_record<R>(value, {expected}, fields, R{});
}

// Sets one flag; the file is saved even when the flag already had that value.
asio::awaitable<Status> set_flag(SettingsState settings, bool AppSettings::*flag, bool value) {
  // The lambda may capture by reference because `flag` and `value` live in this coroutine's frame
  // until the awaited update has finished.
  CO_TRY(co_await update_settings(settings, [&](AppSettings& s) { s.*flag = value; }));
  co_return Status();
}

// Takes the state by value: the getters below are plain functions that return this task and end at
// once, so the coroutine needs a SettingsState of its own.
CommandResult get_flag(SettingsState settings, bool AppSettings::*flag) {
  AppSettings snapshot = co_await settings_snapshot(settings);
  co_return snapshot.*flag;
}

// Erasing before adding makes repeated calls harmless and removes duplicates of the label. From
// {"c", "a"}, snoozing "b" gives {"a", "b", "c"}, and ending that snooze gives {"a", "c"}. The
// list is sorted even when nothing was added.
void snooze(std::vector<std::string>& labels, const std::string& label, bool snoozed) {
  std::erase(labels, label);
  if (snoozed) labels.push_back(label);
  std::sort(labels.begin(), labels.end());
}

}  // namespace

js::Decoded<SetAutoUpdateRequest> read_set_auto_update_request(const js::Value& value) {
  return read_enabled_request<SetAutoUpdateRequest>(value, "struct SetAutoUpdateRequest");
}

js::Decoded<SetMeetingFullHdRequest> read_set_meeting_full_hd_request(const js::Value& value) {
  return read_enabled_request<SetMeetingFullHdRequest>(value, "struct SetMeetingFullHdRequest");
}

js::Decoded<SetMeetingDetectionRequest> read_set_meeting_detection_request(const js::Value& value) {
  return read_enabled_request<SetMeetingDetectionRequest>(value,
                                                          "struct SetMeetingDetectionRequest");
}

js::Decoded<SetMeetingSnoozeRequest> read_set_meeting_snooze_request(const js::Value& value) {
  using R = SetMeetingSnoozeRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("label", &R::label, js::read_string, true),
      js::field("snoozed", &R::snoozed, js::read_bool, true),
  };
  return js::read_record<R>(value, {"struct SetMeetingSnoozeRequest"}, fields, R{});
}

CommandResult set_auto_update_enabled(SettingsState settings, SetAutoUpdateRequest request) {
  CO_TRY(co_await set_flag(settings, &AppSettings::auto_update_enabled, request.enabled));
  // Reached only after a successful save, so the log does not announce a change that was not
  // stored.
  log::info(kLogTarget, "auto_update_enabled changed; restart required to take effect",
            {{"enabled", request.enabled ? "true" : "false"}});
  co_return nullptr;
}

CommandResult get_auto_update_enabled(SettingsState settings) {
  return get_flag(std::move(settings), &AppSettings::auto_update_enabled);
}

CommandResult set_meeting_recording_full_hd(SettingsState settings,
                                            SetMeetingFullHdRequest request) {
  CO_TRY(co_await set_flag(settings, &AppSettings::meeting_recording_full_hd, request.enabled));
  co_return nullptr;
}

CommandResult get_meeting_recording_full_hd(SettingsState settings) {
  return get_flag(std::move(settings), &AppSettings::meeting_recording_full_hd);
}

CommandResult set_meeting_detection(events::EventEmitter& events, events::WindowService& windows,
                                    SettingsState settings, MeetingSwitches& switches,
                                    SetMeetingDetectionRequest request) {
  CO_TRY(co_await set_flag(settings, &AppSettings::meeting_detection, request.enabled));
  // Runs after the save: if that fails, detection goes on as before and no window is told
  // otherwise.
  set_meeting_detection_switch(switches, events, windows, request.enabled);
  co_return nullptr;
}

CommandResult get_meeting_detection(SettingsState settings) {
  return get_flag(std::move(settings), &AppSettings::meeting_detection);
}

CommandResult set_meeting_snoozed_app(SettingsState settings, MeetingSwitches& switches,
                                      SetMeetingSnoozeRequest request) {
  CO_TRY(co_await update_settings(settings, [&](AppSettings& s) {
    snooze(s.meeting_snoozed_apps, request.label, request.snoozed);
  }));
  // Reads the list back rather than using the request, which names a single label; the switches
  // and the reply both need the whole sorted list.
  AppSettings snapshot = co_await settings_snapshot(settings);
  set_snoozed_meeting_apps(switches, snapshot.meeting_snoozed_apps);
  co_return CommandReply(snapshot.meeting_snoozed_apps);
}

CommandResult get_meeting_snoozed_apps(SettingsState settings) {
  AppSettings snapshot = co_await settings_snapshot(settings);
  co_return CommandReply(snapshot.meeting_snoozed_apps);
}

CommandResult get_active_meeting_pid() {
  co_return nullptr;
}

CommandResult dismiss_meeting_popup(events::WindowService& windows, MeetingSwitches& switches,
                                    std::optional<std::string> label) {
  auto now = std::chrono::steady_clock::now();
  // Subtracting from the maximum keeps the check itself from overflowing, as `now + kDismissFor`
  // could. Without a label nothing is recorded and the pop-up is merely hidden.
  if (label && now <= std::chrono::steady_clock::time_point::max() - kDismissFor) {
    auto& dismissed = switches.dismissed;
    // The lock ends with this block, before the window call. Dismissing the same label again
    // restarts the ten minutes: at 1000 s and again at 1300 s, the entry ends at 1900 s.
    std::lock_guard lock(dismissed.mutex);
    dismissed.until.insert_or_assign(*label, now + kDismissFor);
  }
  hide_meeting_popup(windows);
  co_return nullptr;
}

void set_snoozed_meeting_apps(MeetingSwitches& switches, const std::vector<std::string>& labels) {
  // Built before the lock is taken, so the detection loop does not wait for the copying; repeated
  // labels collapse here.
  std::set<std::string> next(labels.begin(), labels.end());
  auto& snoozed = switches.snoozed;
  std::lock_guard lock(snoozed.mutex);
  snoozed.labels = std::move(next);
}

void set_meeting_detection_switch(MeetingSwitches& switches, events::EventEmitter& events,
                                  events::WindowService& windows, bool enabled) {
  // The exchange sets the flag and yields its old value in one step, so of two simultaneous calls
  // to switch off only one goes on to send the event and hide the pop-up. Switching on, or off
  // when already off, announces nothing.
  bool was_enabled = switches.detection.exchange(enabled);
  if (enabled || !was_enabled) return;
  (void)emit_meeting_state_changed(events, false, {});
  hide_meeting_popup(windows);
}

// With detection switched off the payload is {"detected": false, "apps": []}.
Status emit_meeting_state_changed(events::EventEmitter& events, bool detected,
                                  const std::vector<std::string>& apps) {
  CommandReply payload = CommandReply::object();
  payload["detected"] = detected;
  payload["apps"] = apps;
  return events.emit(kMeetingStateChanged, payload);
}

void hide_meeting_popup(events::WindowService& windows) {
  if (windows.exists(kMeetingPopupLabel)) (void)windows.hide(kMeetingPopupLabel);
}

}  // namespace tolvanmere::settings
