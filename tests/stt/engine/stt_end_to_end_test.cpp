// The test transcription through the real Whisper engine: a synthetic ggml model whose decoder
// emits a fixed script, installed under a catalogue file name, and a WAV file made by sox.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "models/catalogue.hpp"
#include "settings/settings_state.hpp"
#include "stt/engines.hpp"
#include "stt/stt_state.hpp"
#include "stt/whisper/synthetic_model.hpp"
#include "support/fake_shell.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::commands {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::SyntheticWhisper;
using testing::TempAppDirs;

TEST(SttEndToEnd, TranscribeTestOnTheResidentWhisperEngine) {
  TempAppDirs dirs;
  const fs::path data = dirs.path() / "data" / "com.tolvanmere.offline";
  // The synthetic model is this test's own file, not the published one: a folder named by the
  // variable holds files of its own sizes.
  ScopedEnv own_models("TOLVANMERE_MODELS_DIR", (data / "models").string());
  util::Runtime runtime(2, 2);
  auto app = std::make_shared<AppHandle>();
  fs::create_directories(data / "models");
  app->states().manage(
      std::make_shared<settings::SettingsState>(settings::default_app_settings(), data));
  app->states().manage<events::EventEmitter>(std::make_shared<testing::FakeShell>());
  auto stt = stt::SttState::create(runtime, stt::load_speech_engine, stt::decode_on_engine);
  app->states().manage(stt);

  // The decoder writes "A", "B" between <|0.00|> and <|1.00|>.
  SyntheticWhisper gen("--ftype f16 --no-refs --text-ctx 64 --script '2:ts0,65,66,ts50'");
  ASSERT_TRUE(gen.ok());
  fs::copy_file(gen.model(),
                data / "models" / models::find_model_spec("whisper-small")->get().filename);
  const fs::path media = dirs.path() / "speech.wav";
  ASSERT_EQ(
      std::system(("sox -n -r 16000 -c 1 -b 16 '" + media.string() + "' synth 1.5 sine 440 vol 0.3")
                      .c_str()),
      0);

  Json payload = {{"request", {{"path", media.string()}, {"model_id", "whisper-small"}}}};
  auto reply = invoke_blocking(command_table(), runtime, app, "transcribe_test", payload);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["model_id"], "whisper-small");
  EXPECT_EQ((*reply)["warm_load"], false);
  EXPECT_EQ((*reply)["gpu_enabled"], false);
  EXPECT_EQ((*reply)["text"], "AB");
  EXPECT_NE((*reply)["language"], "auto") << "the detected language is reported";
  const Json& chunks = (*reply)["chunks"];
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_DOUBLE_EQ(chunks[0]["start_s"].get<double>(), 0.0);
  EXPECT_DOUBLE_EQ(chunks[0]["end_s"].get<double>(), 1.0);
  ASSERT_EQ(chunks[0]["words"].size(), 1u);
  const Json& word = chunks[0]["words"][0];
  EXPECT_EQ(word["word"], "AB");
  EXPECT_GE(word["start"].get<double>(), 0.0);
  EXPECT_LE(word["start"].get<double>(), word["end"].get<double>());
  EXPECT_LE(word["end"].get<double>(), 1.0);
  EXPECT_GT(word["confidence"].get<double>(), 0.5);

  auto again = invoke_blocking(command_table(), runtime, app, "transcribe_test", payload);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["warm_load"], true);
  EXPECT_EQ((*again)["text"], "AB");
}

}  // namespace
}  // namespace tolvanmere::commands
