// Table rows of the recording commands; their readers and bodies live in the capture module.
#include "capture/recording_commands.hpp"
#include "commands/all_commands.hpp"

namespace tolvanmere::commands {
namespace {

using State = std::shared_ptr<capture::RecordingState>;

}  // namespace

void register_recording_commands(CommandTable& table) {
  using namespace capture;
  auto state = [] { return arg::state<capture::RecordingState>("recording"); };
  auto settings = [] { return arg::state<settings::SettingsState>("settings"); };
  // The request readers of this table are passed as they are, without a strict adapter.
  table.add(async_command("start_recording", capture::start_recording, state(),
                          arg::object("request", read_start_request)));
  table.add(async_command("start_video_recording", capture::start_video_recording, state(),
                          settings(), arg::object("request", read_video_request)));
  // meetingApps may be left out of the call, while the request objects of the other rows are
  // required.
  table.add(async_command("stop_recording", capture::stop_recording, state(),
                          arg::optional_object("meetingApps", read_meeting_apps)));
  table.add(async_command("cancel_recording", capture::cancel_recording, state()));
  // The lambda turns an optional into JSON: the recording's info if there is one, else null, so
  // having no active recording is a normal reply and not an error.
  table.add(async_command(
      "get_active_recording",
      [](State s) -> asio::awaitable<Result<Json>> {
        auto info = co_await active_recording(std::move(s));
        // Both arms are spelled as Json because the conditional needs one common type.
        co_return info ? Json(*info) : Json(nullptr);
      },
      state()));
  table.add(async_command("list_input_devices", capture::list_input_devices, state()));
  // Input volume is not controlled on this platform: the pair opens no device and reads or
  // changes no volume; the arguments are checked and dropped.
  table.add(async_command(
      "get_input_volume",
      [](std::optional<std::string>) -> asio::awaitable<Result<Json>> { co_return Json(nullptr); },
      arg::optional_text("device")));
  // The pair is uneven: the getter answers null, but the setter fails, so a caller can tell that
  // the level was not changed. The level must still decode as a number before this body is
  // reached.
  table.add(async_command(
      "set_input_volume",
      [](std::optional<std::string>, double) -> asio::awaitable<Status> {
        co_return fail(std::string(kInputVolumeUnsupported));
      },
      arg::optional_text("device"), arg::number("level")));
  // The lambda states its return type, which sets what the table sees: Result<AudioRouting>.
  table.add(async_command(
      "get_audio_routing",
      [](State s) -> asio::awaitable<Result<AudioRouting>> {
        co_return co_await audio_routing(std::move(s));
      },
      state()));
  // When there is no device the reply is null, not an empty string. set_mic_device below accepts a
  // call without a device as well.
  table.add(async_command(
      "get_mic_device",
      [](std::shared_ptr<settings::SettingsState> s) -> asio::awaitable<Result<Json>> {
        auto device = co_await capture::get_mic_device(std::move(s));
        co_return device ? Json(*device) : Json(nullptr);
      },
      settings()));
  table.add(async_command("set_mic_device", capture::set_mic_device, settings(),
                          arg::optional_text("device")));
  table.add(async_command("get_free_space", capture::get_free_space));
  // This body is no coroutine: it returns its Result directly, without an awaitable.
  table.add(async_command("get_video_format_support",
                          []() -> Result<VideoFormatSupport> { return video_format_support(); }));
  table.add(async_command(
      "get_meeting_recording_format",
      [](std::shared_ptr<settings::SettingsState> s) -> asio::awaitable<Result<RecordingFormat>> {
        co_return co_await get_meeting_recording_format(std::move(s));
      },
      settings()));
  // Takes the settings state alone, like the getter above, so the format can be changed without
  // the recording state.
  table.add(async_command("set_meeting_recording_format", capture::set_meeting_recording_format,
                          settings(), arg::object("request", read_format_request)));
}

}  // namespace tolvanmere::commands
