// The media commands as the interface reaches them: by name through the command table, against a
// real library file, the real ffmpeg and a temporary application folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "db/db_state.hpp"
#include "db/library.hpp"
#include "media/media_fixtures.hpp"
#include "media/playback.hpp"
#include "support/library_builder.hpp"
#include "support/test_support.hpp"
#include "util/path_text.hpp"
#include "util/paths.hpp"

namespace tolvanmere::commands {
namespace {

using tolvanmere::testing::GeneratedMedia;
using tolvanmere::testing::TempAppDirs;
using tolvanmere::testing::write_file;

// Gives each test its own temporary application folder, an open library and an application handle
// holding the states the commands look up. Tests put rows in with job(), call commands by name
// through invoke(), and read the effect on disk with playback_files().
class MediaCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The connection is moved into the DbState, so it has to be checked first. A failed ASSERT
    // here ends SetUp, and gtest then skips the test body.
    auto conn = db::open_library(dirs_ / "library.sqlite3");
    ASSERT_TRUE(conn) << conn.error();
    db_ = std::make_shared<db::DbState>(std::move(*conn), runtime_);
    app_->states().manage(db_);
    app_->states().manage(playback_);
  }

  // A refusal comes back as the error side of the Result, which lets tests compare it with
  // fail(...) just as they compare a reply with Json.
  Result<Json> invoke(const std::string& name, Json payload) {
    return invoke_blocking(command_table(), runtime_, app_, name, std::move(payload));
  }

  // Without local_copy the column holds SQL null, while an empty string is stored as such. The
  // "empty-local" case below depends on that difference.
  void job(const std::string& id, const std::string& original,
           std::optional<std::string> local_copy = std::nullopt) {
    tolvanmere::testing::LibraryBuilder(db_).finished_job(
        id, {{"original_path", original},
             {"local_copy_path", local_copy ? db::Value(*local_copy) : db::Value(nullptr)}});
  }

  std::size_t playback_files() {
    const auto dir = util::playback_dir();
    // The playback folder may not have been made yet, and a directory_iterator over a missing
    // folder throws, so absence counts as zero files.
    if (!std::filesystem::exists(dir)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
  }

  // Members are destroyed in reverse order: the database state and the handle go before the
  // runtime they use, and the folder holding the library file goes last.
  TempAppDirs dirs_;
  util::Runtime runtime_{2, 2};
  std::shared_ptr<AppHandle> app_ = std::make_shared<AppHandle>();
  std::shared_ptr<db::DbState> db_;
  std::shared_ptr<media::PlaybackCopyLock> playback_ = std::make_shared<media::PlaybackCopyLock>();
};

TEST_F(MediaCommandsTest, PlaybackSourceChoosesTheFileToPlay) {
  struct Case {
    std::string id;
    std::string original;
    std::optional<std::string> local_copy;
    std::string reply;
  };
  // None of these paths is created here, so the choice rests on the stored columns and the
  // extension. A non-empty local copy wins, and an empty one counts as none: "empty-local" plays
  // /m/talk.wav.
  const std::vector<Case> cases = {
      {"wav", "/m/talk.wav", std::nullopt, "/m/talk.wav"},
      {"local", "/m/talk.wav", "/m/copy.wav", "/m/copy.wav"},
      {"empty-local", "/m/talk.wav", "", "/m/talk.wav"},
      {"job.dot", "/m/talk.mp3", std::nullopt, "/m/talk.mp3"},  // no copy for this id
      {"mp4", "/m/talk.mp4", std::nullopt, "/m/talk.mp4"},
  };
  for (const auto& c : cases) {
    job(c.id, c.original, c.local_copy);
    EXPECT_EQ(invoke("playback_source", {{"jobId", c.id}}), Json(c.reply)) << c.id;
  }
  // An unknown job is an error, not an empty reply.
  EXPECT_EQ(invoke("playback_source", {{"jobId", "nope"}}),
            fail(ErrorCode::not_found, "job nope not found"));
  // Has to stay after the last invoke, which needs the runtime, and before the count, which a late
  // copy could change.
  runtime_.shutdown();  // any background copy would have ended by now
  EXPECT_EQ(playback_files(), 0u);
}

TEST_F(MediaCommandsTest, AnMp3IsPlayedDirectlyUntilItsCopyIsReady) {
  // A real MP3 is needed because the playback copy is made from its contents, unlike the bare
  // paths of the test above.
  const auto source = dirs_ / "talk.mp3";
  std::filesystem::copy_file(GeneratedMedia::get()["tone.mp3"], source);
  job("job-1", source.string());
  EXPECT_EQ(invoke("playback_source", {{"jobId", "job-1"}}), Json(source.string()));
  // Waits behind the copy the command started, which it then finds made.
  const auto copy =
      util::block_on(runtime_, media::ensure_playback_copy(runtime_, playback_, "job-1", source));
  EXPECT_EQ(copy.parent_path(), util::playback_dir());
  // The same command with the same arguments now answers with the copy instead of the source.
  EXPECT_EQ(invoke("playback_source", {{"jobId", "job-1"}}), Json(copy.string()));
  // The command and the direct call shared one copy, and no partial file is left beside it.
  EXPECT_EQ(playback_files(), 1u);
}

TEST_F(MediaCommandsTest, ProbeMediaDurationsKeepsOrderAndGivesNullForWhatCannotBeProbed) {
  const auto wav = GeneratedMedia::get()["tone.wav"].string();
  const auto text = GeneratedMedia::get()["notes.txt"].string();
  const std::string missing = (dirs_ / "missing.wav").string();
  // The WAV stands in the list twice to show that duplicates get an entry each, and a URL stands
  // for a path that names no local file.
  const Json paths = {wav, missing, wav, text, "http://127.0.0.1:9/a.wav"};
  auto reply = invoke("probe_media_durations", {{"request", {{"paths", paths}}}});
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply->size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ((*reply)[i]["path"], paths[i]);
    // Keys sorted by name would put "duration_s" first, so this pins the order in which the reply
    // is written.
    EXPECT_EQ((*reply)[i].begin().key(), "path");
  }
  EXPECT_NEAR((*reply)[0]["duration_s"].get<double>(), 2.0, 1e-6);
  EXPECT_TRUE((*reply)[1]["duration_s"].is_null());
  EXPECT_EQ((*reply)[2]["duration_s"], (*reply)[0]["duration_s"]);
  EXPECT_TRUE((*reply)[3]["duration_s"].is_null());
  EXPECT_TRUE((*reply)[4]["duration_s"].is_null());

  // An empty list is a valid request and gives an empty array, not null or an error.
  EXPECT_EQ(invoke("probe_media_durations", {{"request", {{"paths", Json::array()}}}}),
            Json::array());
}

// What the intake is told about files of extensions it does not know: media whatever the
// extension says, and a reason for the rest.
TEST_F(MediaCommandsTest, ProbeMediaKindsTellsMediaFromFoldersMissingFilesAndOtherFiles) {
  // An MP4 under another extension: the answer "media" has to come from the contents.
  const auto clip = dirs_ / "clip.mts";
  std::filesystem::copy_file(GeneratedMedia::get()["clip.mp4"], clip);
  // The .ts extension is used for video streams as well as for TypeScript, so the name alone
  // cannot settle this one.
  const auto program = dirs_ / "app.ts";
  write_file(program, "export const answer: number = 42;\n");
  // A still picture, which ffmpeg reads as a video stream, holds nothing to transcribe.
  const auto photo = dirs_ / "photo.jpeg";
  testing::shell(
      "ffmpeg -y -hide_banner -loglevel error -nostdin -f lavfi -i "
      "testsrc=size=64x48:rate=1 -frames:v 1 '" +
      photo.string() + "'");
  const auto folder = dirs_ / "Recordings";
  std::filesystem::create_directory(folder);
  // A Latin-1 name, as the page holds it: the file:// form of its bytes.
  const auto latin = dirs_ / "m\xf8te.mts";
  // The lone byte f8 is not valid UTF-8 and cannot stand in JSON as it is. The path travels as the
  // text from path_as_text, and the command has to find the file from that text and echo it
  // unchanged.
  std::filesystem::copy_file(GeneratedMedia::get()["clip.mp4"], latin);
  const Json paths = {clip.string(),
                      GeneratedMedia::get()["tone.m4a"].string(),
                      program.string(),
                      folder.string(),
                      (dirs_ / "gone.opus").string(),
                      GeneratedMedia::get()["notes.txt"].string(),
                      util::path_as_text(latin.native())};
  auto reply = invoke("probe_media_kinds", {{"request", {{"paths", paths}}}});
  ASSERT_TRUE(reply) << reply.error();
  std::vector<std::string> kinds;
  for (std::size_t i = 0; i < reply->size(); ++i) {
    EXPECT_EQ((*reply)[i]["path"], paths[i]);
    kinds.push_back((*reply)[i]["kind"]);
  }
  // One comparison over the whole list shows both the kinds and their order, with "gone.opus"
  // reported as missing although its extension is an audio one.
  EXPECT_EQ(kinds, (std::vector<std::string>{"media", "media", "other", "folder", "missing",
                                             "other", "media"}));
  // Formats are skipped when an encoder they need is missing, since their sample could not be
  // generated.
  for (const auto& [file, encoders] : testing::kPhoneFormats) {
    if (!testing::missing_encoder(encoders).empty()) continue;  // said by the media tests
    auto one = invoke("probe_media_kinds",
                      {{"request", {{"paths", {GeneratedMedia::get()[file].string()}}}}});
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ((*one)[0]["kind"], "media") << file;
  }
}

TEST_F(MediaCommandsTest, ProbeMediaDurationsRejectsARequestWithoutAListOfPaths) {
  // One case for each level of the request: no field, a field that is no list, and a list whose
  // element is no string. The cause is the tail of the message, and the command and argument names
  // come before it.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::object(), "missing field `paths`"},
      {{{"paths", "a.wav"}}, "invalid type: string, expected a sequence"},
      {{{"paths", {1}}}, "invalid type: number, expected a string"},
  };
  for (const auto& [request, cause] : cases) {
    EXPECT_EQ(invoke("probe_media_durations", {{"request", request}}),
              fail(ErrorCode::invalid_args,
                   "invalid args `request` for command `probe_media_durations`: " + cause))
        << request.dump();
  }
}

}  // namespace
}  // namespace tolvanmere::commands
