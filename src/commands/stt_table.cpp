// Table rows of the speech engine commands; their readers and bodies live in the stt module.
#include "commands/all_commands.hpp"
#include "stt/stt_commands.hpp"

namespace tolvanmere::commands {
namespace {

using App = std::shared_ptr<AppHandle>;
using Whisper = std::shared_ptr<stt::SttState>;

// Read at each invocation, as the states may be registered after the table is built.
stt::EngineServices engine_services(const App& app) {
  return {app->states().get<settings::SettingsState>(), app->states().get<events::EventEmitter>()};
}

}  // namespace

void register_stt_commands(CommandTable& table) {
  namespace js = util::json_strict;
  auto whisper = [] { return arg::state<stt::SttState>("whisper"); };
  auto request_reader = [](const Json& value) -> Result<stt::TranscribeTestRequest> {
    auto decoded = stt::read_transcribe_test_request(js::Value::from_json(value));
    if (!decoded) return fail(decoded.error().to_error());
    return std::move(*decoded);
  };
  table.add(async_command(
      "transcribe_test",
      [](App app, Whisper w, stt::TranscribeTestRequest request) {
        return stt::transcribe_test(engine_services(app), std::move(w), std::move(request));
      },
      arg::app(), whisper(), arg::object("request", request_reader)));
  table.add(async_command(
      "prewarm_asr",
      [](App app, Whisper w, std::optional<std::string> model_id) {
        return stt::prewarm_asr(engine_services(app), std::move(w), std::move(model_id));
      },
      arg::app(), whisper(), arg::optional_text("modelId")));
  table.add(async_command(
      "set_dictation_prewarm",
      [](App app, Whisper w, bool enabled) {
        return stt::set_dictation_prewarm(engine_services(app), std::move(w), enabled);
      },
      arg::app(), whisper(), arg::flag("enabled")));
  table.add(async_command("get_fn_key_status", [] { return Status{}; }));
}

}  // namespace tolvanmere::commands
