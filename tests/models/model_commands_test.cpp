// The model, speaker-model, hardware, engine-choice and paragraph-style commands as the interface
// reaches them: by name through the command table, with a real models directory and settings file
// under a temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "models/catalogue.hpp"
#include "models/download.hpp"
#include "models/install_state.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_state.hpp"
#include "support/fake_shell.hpp"
#include "support/model_stand_ins.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::models {
namespace {

namespace fs = std::filesystem;
using commands::AppHandle;
using commands::Json;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempAppDirs;
using testing::write_file;

// Each test has a fresh AppHandle holding the states the commands look up, and its own folders on
// disk. Members are built in the order they are declared, so the temporary folders and the
// environment are in place before the constructor body touches the file system.
class ModelCommandsTest : public ::testing::Test {
 protected:
  ModelCommandsTest() : app_(std::make_shared<AppHandle>()) {
    fs::create_directories(settings_dir());
    // The state starts from the defaults in memory; no settings file is written until a command or
    // a test saves one.
    app_->states().manage(std::make_shared<settings::SettingsState>(
        settings::default_app_settings(), settings_dir()));
    // The type is named so that the fake shell is registered as the EventEmitter it stands in for,
    // while the tests keep shell_ to look at the recorded calls.
    app_->states().manage<events::EventEmitter>(shell_);
    app_->states().manage(std::make_shared<DownloadLocks>());
  }

  fs::path settings_dir() const { return dirs_.path() / "data" / "com.tolvanmere.offline"; }
  fs::path models() const { return settings_dir() / "models"; }

  // Runs the command to its end on the calling thread, so a test can check files and replies right
  // after it. A failure comes back as the Result's error.
  Result<Json> invoke(const std::string& name, Json payload = Json::object()) {
    return commands::invoke_blocking(commands::command_table(), runtime_, app_, name,
                                     std::move(payload));
  }

  // Without a content, a stand-in of the size the program requires of the file.
  void place(std::string_view id, std::optional<std::string> content = std::nullopt) {
    const ModelSpec& spec = find_model_spec(id)->get();
    if (!content) return testing::place_model_stand_in(models(), spec);
    fs::create_directories(models());
    write_file(models() / spec.filename, *content);
  }
  // Takes the file name itself, for cases that do not go by a catalogue id. The folder is made
  // first because clear_models() may have removed it.
  void place_file(const std::string& name, const std::string& content = "weights") {
    fs::create_directories(models());
    write_file(models() / name, content);
  }
  void clear_models() { fs::remove_all(models()); }

  TempAppDirs dirs_;
  ScopedEnv no_models_override_{"TOLVANMERE_MODELS_DIR", std::nullopt};
  // A download that gets as far as the network fails at once here, so no test fetches a real
  // model.
  ScopedEnv no_base_{"TOLVANMERE_MODEL_BASE_URL", TOLVANMERE_CLOSED_MODEL_SOURCE};
  util::Runtime runtime_{2, 2};
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<testing::FakeShell> shell_ = std::make_shared<testing::FakeShell>();
};

// The pointer leads into the list passed in, so that list must outlive it; a temporary would leave
// it dangling. An unknown id gives nullptr, which the callers dereference, so they ask only for
// ids they know are listed.
const Json* item(const Json& list, std::string_view id) {
  for (const Json& entry : list) {
    if (entry["spec"]["id"] == id) return &entry;
  }
  return nullptr;
}

TEST_F(ModelCommandsTest, ListShowsEveryEntryWithItsBundleState) {
  auto empty = invoke("list_models");
  ASSERT_TRUE(empty) << empty.error();
  // A count fixed by hand: adding or removing a catalogue entry means changing it here.
  ASSERT_EQ(empty->size(), 18u);
  for (std::size_t i = 0; i < empty->size(); ++i) {
    const Json& entry = (*empty)[i];
    // The interface gets the entries in catalogue order, position by position.
    EXPECT_EQ(entry["spec"]["id"], model_catalogue()[i].id);
    // Comparing the dumped text pins the order of the keys as well, and that path and size are
    // present as null and not left out.
    EXPECT_EQ(entry["status"].dump(), R"({"state":"missing","path":null,"size_bytes":null})");
  }
  EXPECT_EQ((*item(*empty, "parakeet-orvex"))["download_bytes"], 953378324);
  EXPECT_EQ((*item(*empty, "nemotron-3-diarization-int8"))["download_bytes"], 106602824);
  EXPECT_EQ((*item(*empty, "parakeet-orvex-decoder"))["download_bytes"], 72520893);
  // Sizes shown to the user are the exact files', not the catalogue's rounded Whisper figures.
  EXPECT_EQ((*item(*empty, "whisper-large-v3-turbo"))["download_bytes"], 574041195);
  EXPECT_EQ((*item(*empty, "whisper-small"))["download_bytes"], 190085487);
  // Gathered in the order the object yields them. That order is not alphabetical, so the check
  // holds only while the reply keeps its keys as they were inserted.
  std::vector<std::string> keys;
  for (const auto& [key, value] : (*empty)[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"spec", "status", "download_bytes", "downloadable",
                                            "with_program", "partial_bytes", "folder"}));
  EXPECT_EQ((*empty)[0]["folder"], models().string());
  // A model is downloadable only when every missing file of it has a published digest.
  EXPECT_EQ((*item(*empty, "whisper-small"))["downloadable"], true);
  EXPECT_EQ((*item(*empty, "parakeet-orvex"))["downloadable"], false);
  // The decoder alone has a published file, but it comes only with its model.
  EXPECT_EQ((*item(*empty, "parakeet-orvex-decoder"))["downloadable"], false);
  // The voice model comes with the program: never a download, whatever its state.
  EXPECT_EQ((*item(*empty, "silero-vad"))["downloadable"], false);
  EXPECT_EQ((*item(*empty, "silero-vad"))["with_program"], true);
  EXPECT_EQ((*item(*empty, "whisper-small"))["with_program"], false);
  EXPECT_EQ((*item(*empty, "whisper-small"))["partial_bytes"], 0);

  // The contents are 7, 15, 7 and 9 bytes long. The size expected below is 7, so a sum over the
  // bundle, 38, would be caught.
  place("parakeet-orvex", "encoder");
  place("parakeet-orvex-encoder-data", "encoder weights");
  place("parakeet-orvex-decoder", "decoder");
  place("parakeet-orvex-tokenizer", "tokenizer");
  place("whisper-small", "");
  auto full = invoke("list_models");
  ASSERT_TRUE(full) << full.error();
  const Json& parakeet = *item(*full, "parakeet-orvex");
  EXPECT_EQ(parakeet["status"]["state"], "ready");
  EXPECT_EQ(parakeet["status"]["path"], (models() / "parakeet-orvex-encoder.onnx").string());
  EXPECT_EQ(parakeet["status"]["size_bytes"], 7) << "the encoder file alone";
  EXPECT_EQ((*item(*full, "whisper-small"))["status"]["state"], "missing") << "zero-byte file";
  EXPECT_EQ(parakeet["downloadable"], true) << "placed by hand, nothing left to fetch";

  // The encoder file itself stays and only its weights go. The partial file's name has .partial in
  // place of .data, and its 5 bytes are what the list must report for the model.
  fs::remove(models() / "parakeet-orvex-encoder.onnx.data");
  // An interrupted download of a missing part counts towards the whole model.
  write_file(models() / "parakeet-orvex-encoder.onnx.partial", "12345");
  auto partial = invoke("list_models");
  ASSERT_TRUE(partial) << partial.error();
  EXPECT_EQ((*item(*partial, "parakeet-orvex"))["partial_bytes"], 5);
  EXPECT_EQ((*item(*partial, "parakeet-orvex"))["status"]["state"], "missing");
  // A part asked for by its own id is judged alone, so it stays ready while the model it belongs
  // to is missing.
  EXPECT_EQ((*item(*partial, "parakeet-orvex-decoder"))["status"]["state"], "ready");
}

// A file of another size than the catalogue knows, or something that is no file, is shown for
// what it is, with the words the interface puts beside "Download again"; a download replaces it.
TEST_F(ModelCommandsTest, ListShowsADamagedFileForWhatItIs) {
  // The exact size of the tiny model's file, written as a number so that the expectation does not
  // come from the catalogue under test. Half of it is 38852357.
  const std::uint64_t tiny = 77704715;
  const fs::path file = models() / "ggml-tiny.en.bin";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string state;
    // Only a regular file has a size to show. For a pipe or a device the reply must carry null.
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"half of it",
       [&] {
         place("whisper-tiny-en", "w");
         // Written as one byte and then stretched, so the file has the length without the data.
         fs::resize_file(file, tiny / 2);
       },
       "incomplete", tiny / 2},
      {"200 bytes", [&] { place("whisper-tiny-en", std::string(200, 'x')); }, "incomplete", 200},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "unusable", std::nullopt},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, "unusable",
       std::nullopt},
      {"the whole file", [&] { place("whisper-tiny-en"); }, "ready", tiny},
  };
  for (const auto& c : cases) {
    clear_models();
    // The pipe and the link are made directly under this folder, so it must exist before arrange()
    // runs.
    fs::create_directories(models());
    c.arrange();
    auto list = invoke("list_models");
    ASSERT_TRUE(list) << list.error();
    const Json& status = (*item(*list, "whisper-tiny-en"))["status"];
    EXPECT_EQ(status["state"], c.state) << c.what;
    EXPECT_EQ(status["path"], file.string()) << c.what;
    if (c.size) {
      EXPECT_EQ(status["size_bytes"], *c.size) << c.what;
    } else {
      EXPECT_TRUE(status["size_bytes"].is_null()) << c.what;
    }
    // A whole file has no problem entry at all, not an empty one. The rest of the loop is about
    // offering and starting a new download, which does not apply to it.
    if (c.state == "ready") {
      EXPECT_FALSE(status.contains("problem")) << c.what;
      continue;
    }
    EXPECT_EQ(status["problem"], "The model file is incomplete or damaged. Download it again.")
        << c.what;
    // A damaged file counts as one still to fetch, and this one has a published digest, so the
    // interface may offer it again.
    EXPECT_EQ((*item(*list, "whisper-tiny-en"))["downloadable"], true) << c.what;
    // Not passed over as installed: the download goes to the model source (closed here).
    auto again = invoke("download_model", Json{{"request", {{"model_id", "whisper-tiny-en"}}}});
    EXPECT_FALSE(again) << c.what;
  }
}

TEST_F(ModelCommandsTest, ListFailsWhenTheModelsDirectoryCannotBeMade) {
  // An empty regular file stands where the override wants a folder. The command must pass the
  // directory error on instead of listing every model as missing.
  write_file(dirs_ / "blocker", "");
  ScopedEnv env("TOLVANMERE_MODELS_DIR", (dirs_ / "blocker").string());
  auto listed = invoke("list_models");
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().text().starts_with("create models dir: ")) << listed.error();
}

TEST_F(ModelCommandsTest, DownloadCommandRefusalsAndInstalledBundles) {
  // Three refusals at three stages: an id that is not in the catalogue, an entry with no checksum
  // to verify against, and a request that cannot be read because its model_id is absent. The whole
  // text is compared, since the interface shows it as it is.
  struct Case {
    Json payload;
    std::string error;
  } cases[] = {
      {{{"request", {{"model_id", "no-such-model"}}}}, "unknown model no-such-model"},
      {{{"request", {{"model_id", "nemotron-3-diarization-int8"}}}},
       "Nemotron-3 speaker diarizer (Sortformer v3) has no published checksum, so it is not "
       "downloaded: a file that cannot be verified could be anything. Place the file "
       "nemotron3-diar-int8.onnx in " +
           models().string() + " yourself to use it."},
      {{{"request", Json::object()}},
       "invalid args `request` for command `download_model`: missing field `model_id`"},
  };
  for (const auto& c : cases) {
    auto done = invoke("download_model", c.payload);
    ASSERT_FALSE(done) << c.payload.dump();
    EXPECT_EQ(done.error().text(), c.error);
  }

  // A bundle whose files are all in place replies with the model's own file and fetches nothing.
  for (auto id : {"parakeet-orvex", "parakeet-orvex-encoder-data", "parakeet-orvex-decoder",
                  "parakeet-orvex-tokenizer"}) {
    // 10 bytes in each of four files. The reply below gives 10, the size of the model's own file,
    // and not 40.
    place(id, "some bytes");
  }
  // This model is not downloadable while files are missing, yet asking for it succeeds once
  // nothing is left to fetch.
  auto done = invoke("download_model", {{"request", {{"model_id", "parakeet-orvex"}}}});
  ASSERT_TRUE(done) << done.error();
  // Nothing was transferred, so there is no digest and no time to report: the digest is an empty
  // string and the time 0. The dump fixes the key order too.
  EXPECT_EQ(done->dump(), Json({{"model_id", "parakeet-orvex"},
                                {"path", (models() / "parakeet-orvex-encoder.onnx").string()},
                                {"size_bytes", 10},
                                {"sha256", ""},
                                {"wall_ms", 0}})
                              .dump());
  EXPECT_TRUE(shell_->calls().empty()) << "no events for files already in place";
}

// The source is the closed port every test starts with: the interface gets plain words, with no
// address, and the size still to fetch.
TEST_F(ModelCommandsTest, DownloadFailureReadsInPlainWords) {
  auto done = invoke("download_model", {{"request", {{"model_id", "whisper-small"}}}});
  ASSERT_FALSE(done);
  // The amount is counted in millions of bytes: 190085487 becomes 190 MB. In units of 1048576 it
  // would read 181.
  EXPECT_EQ(done.error().text(),
            "Whisper Small (multilingual) did not download: the download server could not be "
            "reached from this network. 190 MB still to fetch; Try again to continue where it "
            "stopped.");
}

// The reply says how far the chosen speaker engine can be used: ready with the current model and
// its weights, upgrade when only an older export can serve, stand_in when the legacy pair can, and
// missing otherwise.
TEST_F(ModelCommandsTest, SpeakerModelStatus) {
  struct Case {
    const char* what;
    // Only the exact name "sortformer" makes the command look at the files. "Sortformer" and
    // "pyannote" are ready even with an empty folder.
    std::string engine;
    std::function<void()> arrange;
    const char* state;
  } cases[] = {
      {"current model with its weights", "sortformer",
       [&] {
         place("nemotron-3-diarization-int8");
         place("nemotron-3-diarization-int8-data");
       },
       "ready"},
      {"weights missing, older export present", "sortformer",
       [&] {
         place("nemotron-3-diarization-int8");
         // Seven bytes are enough for the older export to count, but an empty file is not, as a
         // later case shows.
         place_file("nemotron3_diar_v3.onnx");
       },
       "upgrade"},
      {"weights empty, nothing else", "sortformer",
       [&] {
         place("nemotron-3-diarization-int8");
         // Empty weights are the same as none, so the model file beside them does not help.
         place("nemotron-3-diarization-int8-data", "");
       },
       "missing"},
      {"only the legacy pair", "sortformer",
       [&] {
         place("pyannote-segmentation-3.0");
         place("wespeaker-resnet34");
       },
       "stand_in"},
      {"legacy pair of empty files still counts", "sortformer",
       [&] {
         // For the legacy pair it is enough that both names are there. This differs from the other
         // files in the table, where an empty one counts as absent.
         place("pyannote-segmentation-3.0", "");
         place("wespeaker-resnet34", "");
       },
       "stand_in"},
      {"only the segmentation model", "sortformer", [&] { place("pyannote-segmentation-3.0"); },
       "missing"},
      {"empty older export", "sortformer", [&] { place_file("nemotron3_diar_v3.onnx", ""); },
       "missing"},
      {"another engine name", "Sortformer", [] {}, "ready"},
      {"a legacy engine", "pyannote", [] {}, "ready"},
  };
  for (const auto& c : cases) {
    clear_models();
    c.arrange();
    auto state = app_->states().get<settings::SettingsState>();
    // The engine is changed in the settings state itself, as these names are not the subject of a
    // command here. block_on() waits for the update, so the command that follows sees the new
    // engine.
    auto set = util::block_on(runtime_, settings::update_settings(*state, [&](auto& s) {
                                s.diarization_engine = c.engine;
                              }));
    ASSERT_TRUE(set) << set.error();
    auto status = invoke("get_speaker_model_status");
    ASSERT_TRUE(status) << c.what << ": " << status.error();
    // The model and its size are the same in every case, also for other engines: the reply names
    // the current model whatever is installed.
    EXPECT_EQ(status->dump(), Json({{"state", c.state},
                                    {"model_id", "nemotron-3-diarization-int8"},
                                    {"size_bytes", 106602824}})
                                  .dump())
        << c.what;
  }

  // Without a settings state the engine counts as "sortformer".
  clear_models();
  // A handle with no states at all. The models folder still comes from the environment, and it has
  // just been emptied.
  auto bare = std::make_shared<AppHandle>();
  auto status = commands::invoke_blocking(commands::command_table(), runtime_, bare,
                                          "get_speaker_model_status", Json::object());
  ASSERT_TRUE(status) << status.error();
  // This shows which engine was assumed: in an empty folder any of the other names tried above
  // would have given ready.
  EXPECT_EQ((*status)["state"], "missing");
}

// The figures depend on the machine that runs the test, so only the shape, the agreement between
// fields and lower bounds are checked.
TEST_F(ModelCommandsTest, DetectHardwareReportsProbeProfileAndFreeSpace) {
  auto reply = invoke("detect_hardware");
  ASSERT_TRUE(reply) << reply.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"hardware", "recommended_profile", "recommended",
                                            "free_disk_bytes"}));
  // The profile appears twice in the reply, and the two must agree.
  EXPECT_EQ((*reply)["recommended_profile"], (*reply)["recommended"]["profile"]);
  EXPECT_TRUE((*reply)["hardware"]["fanless"].is_null());
  EXPECT_TRUE((*reply)["recommended"]["model_override"].is_null());
  EXPECT_GE((*reply)["hardware"]["n_cpus"].get<unsigned>(), 1u);
  EXPECT_GT((*reply)["free_disk_bytes"].get<std::uint64_t>(), 0u);
}

TEST_F(ModelCommandsTest, SpeechModelsFollowTheEngineAndWhatIsInstalled) {
  // Places the four files of the bundle, since Parakeet counts as installed only when every one of
  // them is there.
  auto place_parakeet = [&] {
    for (auto id : {"parakeet-orvex", "parakeet-orvex-encoder-data", "parakeet-orvex-decoder",
                    "parakeet-orvex-tokenizer"}) {
      place(id);
    }
  };
  // `chosen` is the stored choice, `engine` the one new jobs run on: Parakeet only while its
  // files are there, and the offered Whisper model while no Whisper model is.
  struct Case {
    const char* what;
    // With "parakeet" chosen and only whisper-small on disk, the engine is "whisper" and the next
    // job uses whisper-small. With "whisper" chosen, an installed Parakeet changes nothing.
    const char* chosen;
    std::function<void()> arrange;
    const char* engine;
    const char* next;
    // The Whisper model on offer: an installed one when there is one, turbo before small, and
    // whisper-small when there is none.
    const char* whisper_id;
    bool parakeet_installed;
    bool whisper_installed;
  } cases[] = {
      {"parakeet, nothing downloaded", "parakeet", [] {}, "whisper", "whisper-small",
       "whisper-small", false, false},
      {"parakeet, only whisper small", "parakeet", [&] { place("whisper-small"); }, "whisper",
       "whisper-small", "whisper-small", false, true},
      {"parakeet, only parakeet", "parakeet", place_parakeet, "parakeet", "parakeet-orvex",
       "whisper-small", true, false},
      {"parakeet with parakeet and medium", "parakeet",
       [&] {
         place_parakeet();
         // Medium is offered although small is the usual choice, because it is the one installed.
         // The next job still runs on Parakeet.
         place("whisper-medium");
       },
       "parakeet", "parakeet-orvex", "whisper-medium", true, true},
      {"whisper with only parakeet", "whisper", place_parakeet, "whisper", "whisper-small",
       "whisper-small", true, false},
      {"turbo preferred over small", "whisper",
       [&] {
         place("whisper-small");
         place("whisper-large-v3-turbo");
       },
       "whisper", "whisper-large-v3-turbo", "whisper-large-v3-turbo", false, true},
  };
  for (const auto& c : cases) {
    clear_models();
    c.arrange();
    // The choice goes in through the real command. Each case sets its own, so the engine stored by
    // the case before has no effect.
    ASSERT_TRUE(invoke("set_asr_engine", {{"request", {{"engine", c.chosen}}}}));
    auto reply = invoke("get_speech_models");
    ASSERT_TRUE(reply) << c.what << ": " << reply.error();
    EXPECT_EQ((*reply)["engine"], c.engine) << c.what;
    EXPECT_EQ((*reply)["next_job_model"], c.next) << c.what;
    EXPECT_EQ((*reply)["whisper"]["id"], c.whisper_id) << c.what;
    EXPECT_EQ((*reply)["whisper"]["download_bytes"],
              published_file_size(find_model_spec(c.whisper_id)->get()))
        << c.what;
    EXPECT_EQ((*reply)["parakeet"]["installed"], c.parakeet_installed) << c.what;
    EXPECT_EQ((*reply)["whisper"]["installed"], c.whisper_installed) << c.what;
  }
  // The folder still holds what the last case placed, two Whisper models and no Parakeet, hence
  // "installed":false in the text expected below.
  auto reply = invoke("get_speech_models");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["parakeet"].dump(),
            R"j({"id":"parakeet-orvex","label":"Parakeet Orvex (25 European languages)",)j"
            R"j("download_bytes":953378324,"installed":false})j");
  EXPECT_EQ((*reply)["parakeet_languages"].size(), 23u);
  EXPECT_EQ((*reply)["parakeet_languages"][0], "bg");
  EXPECT_TRUE((*reply)["parakeet_recommended"].is_boolean());
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"engine", "next_job_model", "parakeet", "whisper",
                                            "parakeet_languages", "parakeet_recommended"}));
}

// The name must match to the letter: neither case nor surrounding blanks are forgiven, unlike the
// blanks around the models directory override.
TEST_F(ModelCommandsTest, SetAsrEngineTakesOnlyTheTwoNames) {
  ASSERT_TRUE(invoke("set_asr_engine", {{"request", {{"engine", "parakeet"}}}}));
  // Taken after a successful change, so the comparison after the loop shows that no refused name
  // altered a single byte of the file.
  const std::string saved = read_file(settings_dir() / "settings.json");
  for (const char* engine : {"Whisper", " whisper", "whisper ", "", "vosk"}) {
    auto set = invoke("set_asr_engine", {{"request", {{"engine", engine}}}});
    ASSERT_FALSE(set) << engine;
    // The refused name is repeated as given, blanks included. For the empty name the message
    // therefore ends in a space.
    EXPECT_EQ(set.error().text(), std::string("unknown speech engine ") + engine);
  }
  EXPECT_EQ(read_file(settings_dir() / "settings.json"), saved);
  EXPECT_NE(saved.find(R"("asr_engine": "parakeet")"), std::string::npos);

  // Setting the stored engine again still writes the file.
  fs::remove(settings_dir() / "settings.json");
  auto again = invoke("set_asr_engine", {{"request", {{"engine", "parakeet"}}}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->is_null());
  EXPECT_NE(read_file(settings_dir() / "settings.json").find(R"("asr_engine": "parakeet")"),
            std::string::npos);
}

// Style names are matched exactly, but an unknown one is not refused as an unknown engine is: the
// command succeeds and stores "balanced".
TEST_F(ModelCommandsTest, DefaultParagraphStyleReadsExactNames) {
  struct Case {
    Json style;
    const char* stored;
  } cases[] = {
      {"speaker", "speaker"},  {"sentence", "sentence"},   {"balanced", "balanced"},
      {"Speaker", "balanced"}, {"SENTENCE", "balanced"},   {" sentence", "balanced"},
      {"", "balanced"},        {"paragraphs", "balanced"},
  };
  for (const auto& c : cases) {
    auto set = invoke("set_default_paragraph_style", {{"request", {{"style", c.style}}}});
    ASSERT_TRUE(set) << c.style.dump() << ": " << set.error();
    EXPECT_TRUE(set->is_null());
    EXPECT_NE(read_file(settings_dir() / "settings.json")
                  .find(std::string("\"default_paragraph_style\": \"") + c.stored + "\""),
              std::string::npos)
        << c.style.dump();
    // Checked twice, in the file and through the getter, so the stored record and the one in
    // memory cannot drift apart unnoticed.
    EXPECT_EQ(*invoke("get_default_paragraph_style"), c.stored) << c.style.dump();
  }
  // The line runs between a wrong word and a wrong kind of value. Any string is accepted, but a
  // missing field, a number or null fails while the arguments are read, before anything is stored.
  for (Json bad : {Json::object(), Json({{"style", 3}}), Json({{"style", nullptr}})}) {
    auto set = invoke("set_default_paragraph_style", {{"request", bad}});
    ASSERT_FALSE(set) << bad.dump();
    EXPECT_TRUE(set.error().text().starts_with("invalid args `request`")) << set.error();
  }
  EXPECT_EQ(*invoke("get_default_paragraph_style"), "balanced");
}

TEST_F(ModelCommandsTest, StoredStyleOutsideTheThreeNamesReadsAsBalancedAndStaysInTheFile) {
  auto record = settings::default_app_settings();
  // Put in the record directly, because the command would turn it into "balanced" before saving.
  record.default_paragraph_style = "Fancy";
  ASSERT_TRUE(settings::save_settings(settings_dir(), record));
  const std::string before = read_file(settings_dir() / "settings.json");
  // A second handle loads its settings from the file, as at program start. The fixture's own state
  // was built from the defaults and does not know the file.
  auto bare = std::make_shared<AppHandle>();
  bare->states().manage(std::make_shared<settings::SettingsState>(
      settings::load_boot_settings(settings_dir()), settings_dir()));
  auto got = commands::invoke_blocking(commands::command_table(), runtime_, bare,
                                       "get_default_paragraph_style", Json::object());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "balanced");
  // The fallback applies to the answer only. Reading must not rewrite the file, so the unknown
  // name is still there afterwards.
  EXPECT_EQ(read_file(settings_dir() / "settings.json"), before);
}

// A setting is saved before it takes effect: when the write fails, the command reports the
// writer's error and later reads still give the old value.
TEST_F(ModelCommandsTest, FailedSettingsWriteReportsTheWriterText) {
  // The settings directory is a file, so the record cannot be written.
  write_file(dirs_ / "not-a-folder", "");
  // Needs a handle of its own, since the fixture's settings folder can be written to.
  auto bare = std::make_shared<AppHandle>();
  bare->states().manage(std::make_shared<settings::SettingsState>(settings::default_app_settings(),
                                                                  dirs_ / "not-a-folder"));
  struct Case {
    const char* command;
    Json request;
    const char* getter;
  } cases[] = {
      {"set_default_paragraph_style", {{"style", "speaker"}}, "get_default_paragraph_style"},
      {"set_asr_engine", {{"engine", "parakeet"}}, "get_speech_models"},
  };
  for (const auto& c : cases) {
    auto set = commands::invoke_blocking(commands::command_table(), runtime_, bare, c.command,
                                         {{"request", c.request}});
    ASSERT_FALSE(set) << c.command;
    // Only the start is compared, as the rest of the message depends on the path and the system's
    // wording.
    EXPECT_TRUE(set.error().text().starts_with("create settings dir ")) << set.error();
  }
  // The record in memory keeps what the file has: nothing changed.
  auto style = commands::invoke_blocking(commands::command_table(), runtime_, bare,
                                         "get_default_paragraph_style", Json::object());
  // "speaker" was asked for above. Had the record in memory been changed before the write was
  // known to succeed, this would read "speaker".
  EXPECT_EQ(*style, "balanced");
  auto speech = commands::invoke_blocking(commands::command_table(), runtime_, bare,
                                          "get_speech_models", Json::object());
  ASSERT_TRUE(speech) << speech.error();
  EXPECT_EQ((*speech)["engine"], "whisper");
}

}  // namespace
}  // namespace tolvanmere::models
