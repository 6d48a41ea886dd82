#pragma once
// Bodies of the settings commands that the web interface invokes: analysis and consent,
// permission questions, and the meeting, recording and update switches. Arguments arrive decoded
// (the readers below give the command table its argument errors); replies are JSON in the member
// order the interface expects. Setters change settings only through `update_settings` and act on
// windows, events and the meeting detector only after a successful save.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "events/shell.hpp"
#include "settings/meeting_switches.hpp"
#include "settings/settings_state.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::settings {

using CommandReply = nlohmann::ordered_json;
using CommandResult = asio::awaitable<Result<CommandReply>>;

// ---- Analysis, consent and provider id ----

struct SetRemoteConsentRequest {
  std::string provider_id;
  bool granted = false;
};

struct SetAnalyzeSettingsRequest {
  bool auto_short_jobs = false;
  bool auto_long_jobs = false;
  bool vocab_extraction = false;
  bool speaker_auto_labeling = false;
  bool auto_add_corrections_to_vocab = false;  // false when absent
};

util::json_strict::Decoded<SetRemoteConsentRequest> read_set_remote_consent_request(
    const util::json_strict::Value& value);
util::json_strict::Decoded<SetAnalyzeSettingsRequest> read_set_analyze_settings_request(
    const util::json_strict::Value& value);

// What this command needs of the language-model dispatch state: the id of the provider in
// force ("disabled", "local_llama", "openai_compatible", "anthropic", "gemini"), read under the
// state's read permit, so that it waits while the provider is being replaced.
class ActiveProviderSource {
 public:
  virtual ~ActiveProviderSource() = default;
  virtual asio::awaitable<std::string> active_provider_id() = 0;
};

// `dispatch` must outlive the command.
CommandResult get_active_llm_provider_id(ActiveProviderSource& dispatch);
// Replies null.
CommandResult set_remote_consent(SettingsState settings, SetRemoteConsentRequest request);
// Reply: the `analyze` section, eight members in declaration order.
CommandResult get_analyze_settings(SettingsState settings);
CommandResult set_analyze_settings(SettingsState settings, SetAnalyzeSettingsRequest request);

// ---- System permissions: nothing on this platform needs asking ----

enum class PermissionKind { microphone, screen_recording, automation, accessibility };
inline constexpr std::array<std::string_view, 4> kPermissionKindNames = {
    "microphone", "screen_recording", "automation", "accessibility"};

enum class PermissionStatus { granted, denied, not_determined, not_applicable };
inline constexpr std::array<std::string_view, 4> kPermissionStatusNames = {
    "granted", "denied", "not_determined", "not_applicable"};

util::json_strict::Decoded<PermissionKind> read_permission_kind(
    const util::json_strict::Value& value);

// Replies null: there is no settings page to open.
CommandResult settings_deeplink_for(PermissionKind kind);
CommandResult check_automation_permission(std::string bundle_id);
CommandResult check_microphone_permission();
CommandResult check_screen_recording_permission();
// The request runs as one task on the blocking pool.
CommandResult request_microphone_permission(util::Runtime& runtime);
CommandResult request_screen_recording_permission(util::Runtime& runtime);

// ---- Meeting, recording and update settings ----

inline constexpr std::string_view kMeetingPopupLabel = "meeting-popup";
inline constexpr std::string_view kMeetingStateChanged = "meeting-state-changed";

struct SetAutoUpdateRequest {
  bool enabled = false;
};
struct SetMeetingFullHdRequest {
  bool enabled = false;
};
struct SetMeetingDetectionRequest {
  bool enabled = false;
};
struct SetMeetingSnoozeRequest {
  std::string label;
  bool snoozed = false;
};

util::json_strict::Decoded<SetAutoUpdateRequest> read_set_auto_update_request(
    const util::json_strict::Value& value);
util::json_strict::Decoded<SetMeetingFullHdRequest> read_set_meeting_full_hd_request(
    const util::json_strict::Value& value);
util::json_strict::Decoded<SetMeetingDetectionRequest> read_set_meeting_detection_request(
    const util::json_strict::Value& value);
util::json_strict::Decoded<SetMeetingSnoozeRequest> read_set_meeting_snooze_request(
    const util::json_strict::Value& value);

// The setters reply null; the value takes effect at the next start.
CommandResult set_auto_update_enabled(SettingsState settings, SetAutoUpdateRequest request);
CommandResult get_auto_update_enabled(SettingsState settings);
CommandResult set_meeting_recording_full_hd(SettingsState settings,
                                            SetMeetingFullHdRequest request);
CommandResult get_meeting_recording_full_hd(SettingsState settings);
// `events` and `windows` are the shell's; they and `switches` must outlive the command.
CommandResult set_meeting_detection(events::EventEmitter& events, events::WindowService& windows,
                                    SettingsState settings, MeetingSwitches& switches,
                                    SetMeetingDetectionRequest request);
CommandResult get_meeting_detection(SettingsState settings);
// Reply: the saved list, sorted.
CommandResult set_meeting_snoozed_app(SettingsState settings, MeetingSwitches& switches,
                                      SetMeetingSnoozeRequest request);
CommandResult get_meeting_snoozed_apps(SettingsState settings);
// Always null: no meeting application is tracked by process id here.
CommandResult get_active_meeting_pid();
// Keeps the pop-up of `label` away for ten minutes, and hides the pop-up in any case.
CommandResult dismiss_meeting_popup(events::WindowService& windows, MeetingSwitches& switches,
                                    std::optional<std::string> label);

// Shared with start-up and the detection loop.
void set_snoozed_meeting_apps(MeetingSwitches& switches, const std::vector<std::string>& labels);
// Emits "meeting-state-changed" (not detected, no apps) and hides the pop-up only when this call
// turned detection from on to off.
void set_meeting_detection_switch(MeetingSwitches& switches, events::EventEmitter& events,
                                  events::WindowService& windows, bool enabled);
Status emit_meeting_state_changed(events::EventEmitter& events, bool detected,
                                  const std::vector<std::string>& apps);
void hide_meeting_popup(events::WindowService& windows);

}  // namespace tolvanmere::settings
