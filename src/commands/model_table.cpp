// Table rows of the commands around models, speech engine choice and the default paragraph
// style; their bodies live in the models module.
#include "commands/all_commands.hpp"
#include "events/shell.hpp"
#include "models/model_commands.hpp"

namespace tolvanmere::commands {
namespace {

namespace json_strict = util::json_strict;
using settings::SettingsState;

// Adapts a strict request reader to the table's argument decoding.
template <class Reader>
auto strict(Reader reader) {
  // The returned lambda has the shape of a plain request reader: const Json& in, Result out. Its
  // value type is taken from the reader's own result, so a reader whose result holds a
  // SetAsrEngineRequest gives Result<SetAsrEngineRequest>.
  return
      [reader](const Json& value)
          -> Result<typename std::invoke_result_t<Reader, const json_strict::Value&>::value_type> {
        auto decoded = reader(json_strict::Value::from_json(value));
        // The reader fails with an error type of its own; to_error turns it into the one that the
        // table's Result carries.
        if (!decoded) return fail(decoded.error().to_error());
        // decoded is a local that ends here, so the request is moved out instead of copied.
        return std::move(*decoded);
      };
}

auto settings_state() {
  return arg::state<SettingsState>("settings");
}

}  // namespace

void register_model_commands(CommandTable& table) {
  using namespace models;
  table.add(async_command("list_models", [] { return list_models(); }));
  // The emitter is looked up through the app handle when the command runs, not while the table is
  // filled. The lock state comes in through a descriptor of its own.
  table.add(async_command(
      "download_model",
      [](std::shared_ptr<AppHandle> app, std::shared_ptr<DownloadLocks> locks,
         DownloadModelRequest request) {
        return download_model(std::move(locks), std::move(request),
                              app->states().get<events::EventEmitter>());
      },
      arg::app(), arg::state<DownloadLocks>("modelDownloads"),
      arg::object("request", strict(read_download_model_request))));
  // The body gets the settings handle itself, fetched by type from the app's states, where the
  // settings rows below name the state by key and dereference it.
  table.add(async_command(
      "get_speaker_model_status",
      [](std::shared_ptr<AppHandle> app) {
        return get_speaker_model_status(app->states().get<SettingsState>());
      },
      arg::app()));
  table.add(async_command("detect_hardware", [] { return detect_hardware(); }));
  table.add(async_command(
      "get_speech_models", [](auto s) { return get_speech_models(*s); }, settings_state()));
  table.add(async_command(
      "set_asr_engine",
      [](auto s, SetAsrEngineRequest request) { return set_asr_engine(*s, std::move(request)); },
      settings_state(), arg::object("request", strict(read_set_asr_engine_request))));
  table.add(async_command(
      "get_default_paragraph_style", [](auto s) { return get_default_paragraph_style(*s); },
      settings_state()));
  table.add(async_command(
      "set_default_paragraph_style",
      [](auto s, SetDefaultParagraphStyleRequest request) {
        return set_default_paragraph_style(*s, std::move(request));
      },
      settings_state(), arg::object("request", strict(read_set_default_paragraph_style_request))));
}

}  // namespace tolvanmere::commands
