// Table rows of the settings commands; their bodies live in the settings module.
#include "commands/all_commands.hpp"
#include "commands/strict_args.hpp"
#include "events/shell.hpp"
#include "settings/commands.hpp"

namespace tolvanmere::commands {
namespace {

using settings::SettingsState;

// Makes a new descriptor for each row; the state itself is not touched here.
auto settings_state() {
  return arg::state<SettingsState>("settings");
}

// The descriptor's result arrives in the lambdas as the shared pointer that Switches names.
auto meeting_switches() {
  return arg::state<settings::MeetingSwitches>("meetingSwitches");
}

using Switches = std::shared_ptr<settings::MeetingSwitches>;

}  // namespace

// Most bodies take references while the table hands over shared pointers, so the lambdas
// dereference them. The pointers are parameters held by value, which keeps the objects alive until
// the lambda returns. In every row the descriptors follow the order of the parameters.
void register_settings_commands(CommandTable& table) {
  using namespace settings;
  // The window service is fetched with arg::shell, not arg::state. The label may be absent, in
  // which case the body receives an empty optional and has to cope with it.
  table.add(async_command(
      "dismiss_meeting_popup",
      [](std::shared_ptr<events::WindowService> windows, Switches switches,
         std::optional<std::string> label) {
        return dismiss_meeting_popup(*windows, *switches, std::move(label));
      },
      arg::shell<events::WindowService>("windows"), meeting_switches(),
      arg::optional_text("label")));
  table.add(async_command("get_active_meeting_pid", get_active_meeting_pid));
  table.add(async_command(
      "get_meeting_detection", [](auto s) { return get_meeting_detection(*s); }, settings_state()));
  // Changing detection needs the emitter, the windows and the live switches besides the settings,
  // whereas reading it needs the settings alone. The five descriptors must keep the order of the
  // five parameters.
  table.add(async_command(
      "set_meeting_detection",
      [](std::shared_ptr<events::EventEmitter> events,
         std::shared_ptr<events::WindowService> windows, std::shared_ptr<SettingsState> s,
         Switches switches, SetMeetingDetectionRequest request) {
        return set_meeting_detection(*events, *windows, *s, *switches, request);
      },
      arg::shell<events::EventEmitter>("events"), arg::shell<events::WindowService>("windows"),
      settings_state(), meeting_switches(),
      arg::object("request", strict(read_set_meeting_detection_request))));
  table.add(async_command(
      "get_meeting_snoozed_apps", [](auto s) { return get_meeting_snoozed_apps(*s); },
      settings_state()));
  // Takes the switches as well as the settings, as set_meeting_detection does; the matching read
  // uses only the settings.
  table.add(async_command(
      "set_meeting_snoozed_app",
      [](auto s, Switches switches, SetMeetingSnoozeRequest request) {
        return set_meeting_snoozed_app(*s, *switches, std::move(request));
      },
      settings_state(), meeting_switches(),
      arg::object("request", strict(read_set_meeting_snooze_request))));
  table.add(async_command(
      "get_meeting_recording_full_hd", [](auto s) { return get_meeting_recording_full_hd(*s); },
      settings_state()));
  table.add(async_command(
      "set_meeting_recording_full_hd",
      [](auto s, SetMeetingFullHdRequest request) {
        return set_meeting_recording_full_hd(*s, request);
      },
      settings_state(), arg::object("request", strict(read_set_meeting_full_hd_request))));
  table.add(async_command(
      "get_auto_update_enabled", [](auto s) { return get_auto_update_enabled(*s); },
      settings_state()));
  table.add(async_command(
      "set_auto_update_enabled",
      [](auto s, SetAutoUpdateRequest request) { return set_auto_update_enabled(*s, request); },
      settings_state(), arg::object("request", strict(read_set_auto_update_request))));
  table.add(async_command("check_microphone_permission", check_microphone_permission));
  // The lambda takes no arguments from the payload and fetches the global runtime when the command
  // runs, so registering the row does not touch the runtime. The check rows need no runtime and
  // are registered directly.
  table.add(async_command("request_microphone_permission",
                          [] { return request_microphone_permission(util::Runtime::global()); }));
  table.add(async_command("check_screen_recording_permission", check_screen_recording_permission));
  table.add(async_command("request_screen_recording_permission", [] {
    return request_screen_recording_permission(util::Runtime::global());
  }));
  table.add(async_command("check_automation_permission", check_automation_permission,
                          arg::text("bundleId")));
  // The payload holds a bare text, which strict(read_permission_kind) turns into a PermissionKind
  // before the body runs. The descriptor is spelled out because arg::text would deliver a string,
  // not a kind.
  table.add(async_command(
      "settings_deeplink_for", settings_deeplink_for,
      PayloadParam<PermissionKind>{"kind", ArgKind::text, true, strict(read_permission_kind)}));
  table.add(async_command(
      "get_analyze_settings", [](auto s) { return get_analyze_settings(*s); }, settings_state()));
  table.add(async_command(
      "set_analyze_settings",
      [](auto s, SetAnalyzeSettingsRequest request) { return set_analyze_settings(*s, request); },
      settings_state(), arg::object("request", strict(read_set_analyze_settings_request))));
  // The request is moved into the body, so the lambda must not read it after this call.
  table.add(async_command(
      "set_remote_consent",
      [](auto s, SetRemoteConsentRequest request) {
        return set_remote_consent(*s, std::move(request));
      },
      settings_state(), arg::object("request", strict(read_set_remote_consent_request))));
}

}  // namespace tolvanmere::commands
