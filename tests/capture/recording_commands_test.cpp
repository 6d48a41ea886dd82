// The recording commands through the command table, against a real library file, with the sound
// server replaced by one in memory: start, stop into a meeting job, cancel, bad input, devices,
// the orphaned-recording sweep and the meeting job's name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "capture/fake_audio.hpp"
#include "capture/recording_commands.hpp"
#include "commands/library_fixture.hpp"
#include "jobs/meeting_ingest.hpp"
#include "support/fake_shell.hpp"
#include "support/test_support.hpp"
#include "util/paths.hpp"

namespace tolvanmere::commands {
namespace {

namespace fs = std::filesystem;
using testing::FakeAudio;

// The commands find their services by type in the app's states, so each one is registered before a
// test calls invoke(). The fixture keeps its own pointers to the same objects and uses them to
// change the devices, read the events and run the sweep directly.
class RecordingCommandsTest : public tolvanmere::testing::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    app_->states().manage(queue_);
    // The type is spelled out so that the shell is registered under the interface and not as
    // FakeShell.
    app_->states().manage<events::EventEmitter>(shell_);
    app_->states().manage(settings_);
    capture::CaptureServices services;
    services.audio = audio_;
    services.events = shell_;
    services.recordings_dir = [this]() -> Result<fs::path> { return recordings_; };
    // The two callbacks go in opposite directions: the recorder reports its state into
    // active_flag_, and it asks dictating_ whether the microphone is taken. Both are atomic, so
    // the callbacks may run on another thread than the test.
    services.recording_active = [this](bool on) { active_flag_ = on; };
    services.microphone_claimed = [this] { return dictating_.load(); };
    // Job services built from the same database and queue let a stop file its job where lib() can
    // read it.
    state_ = jobs::make_recording_state(std::move(services), {db_, queue_, settings_, shell_});
    app_->states().manage(state_);
  }

  // Matches anywhere in the recorded call, payload included, and keeps the order, so back() is the
  // newest match.
  std::vector<std::string> events(std::string_view kind) {
    std::vector<std::string> out;
    for (const auto& call : shell_->calls()) {
      if (call.find(kind) != std::string::npos) out.push_back(call);
    }
    return out;
  }

  // Shared with the recorder, so a test can change devices, signals or errors between commands. A
  // signal is copied into a stream when that opens, so it must be set before the start.
  std::shared_ptr<FakeAudio> audio_ = FakeAudio::with_one_mic();
  fs::path recordings_ = dir_ / "recordings";
  std::shared_ptr<runtime::JobQueue> queue_ = std::make_shared<runtime::JobQueue>(runtime_);
  std::shared_ptr<tolvanmere::testing::FakeShell> shell_ =
      std::make_shared<tolvanmere::testing::FakeShell>();
  std::shared_ptr<settings::SettingsState> settings_ =
      std::make_shared<settings::SettingsState>(settings::default_app_settings(), dir_.path());
  std::shared_ptr<capture::RecordingState> state_;
  std::atomic<bool> active_flag_{false};
  std::atomic<bool> dictating_{false};
};

TEST_F(RecordingCommandsTest, StopHandsTheRecordingToTheLibraryAsAMeetingJob) {
  // Silent up to frame 24000, then a tone. Frames are counted at the rate the stream was opened
  // with: half a second at 48 kHz, 1.5 s at 16 kHz.
  audio_->monitor_signal = [](std::uint64_t f, std::uint16_t) {
    return f > 24000 ? 0.3f * static_cast<float>(std::sin(f * 0.03)) : 0.0f;
  };
  auto started = invoke("start_recording", {{"request", {{"include_system_audio", true}}}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["mic_device"], "Built-in Microphone");
  EXPECT_EQ((*started)["system_audio"], true);
  EXPECT_TRUE(active_flag_);
  // An empty request is valid, so this refusal is about the running recording and not about the
  // input.
  auto again = invoke("start_recording", {{"request", Json::object()}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "a recording is already in progress");
  auto active = invoke("get_active_recording", Json::object());
  ASSERT_TRUE(active);
  EXPECT_EQ((*active)["recording_id"], (*started)["recording_id"]);

  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto stopped = invoke("stop_recording", Json::object());
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(active_flag_);
  fs::path wav = (*stopped)["output_path"].get<std::string>();
  // The count includes the header, and it matches the file on disk, so the file is complete when
  // the reply arrives.
  EXPECT_EQ((*stopped)["bytes_written"].get<std::uint64_t>(), fs::file_size(wav));
  // At 16 kHz, mono, 16 bits, a second takes 32000 bytes: 16000 is half a second, well under the
  // 1.5 s recorded, which leaves room for a slow start.
  EXPECT_GT(fs::file_size(wav), 16000u);
  // The activity file is there before the job is queued: the meeting road sees a meeting.
  EXPECT_TRUE(fs::exists(wav.parent_path() / "recording.sysvad.json"));
  ASSERT_TRUE((*stopped)["job_id"].is_string()) << stopped->dump();
  std::string job_id = (*stopped)["job_id"];
  // The braces name columns, which are filled in from the row; the job must point at the very file
  // the reply named.
  EXPECT_EQ(lib().value("jobs", "{origin}|{original_path}", {{"id", job_id}}),
            "meeting|" + wav.string());
  EXPECT_EQ(events("recording_stopped").size(), 1u);
  EXPECT_FALSE(invoke("get_active_recording", Json::object())->is_object());

  auto idle = invoke("stop_recording", Json::object());
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().text(), "no recording is in progress");
  // Still one event: a stop that is refused announces nothing.
  EXPECT_EQ(events("recording_stopped").size(), 1u);
}

TEST_F(RecordingCommandsTest, ARunningDictationIsRefusedFirstWithItsOwnWords) {
  const std::string refused =
      "Voice dictation is active. Press Esc on the dictation widget (or wait for it to finish) "
      "before starting a recording.";
  dictating_ = true;
  auto first = invoke("start_recording", {{"request", Json::object()}});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), refused) << "returned unchanged, with no error prefix";
  EXPECT_FALSE(active_flag_);
  // A refusal comes before any file is made. The folder may not exist at all, and is_empty()
  // throws on a missing path, so existence is asked first.
  EXPECT_TRUE(!fs::exists(recordings_) || fs::is_empty(recordings_));

  dictating_ = false;
  auto started = invoke("start_recording", {{"request", Json::object()}});
  ASSERT_TRUE(started) << started.error();
  // The dictation is asked about before the recording in progress is: its words win.
  dictating_ = true;
  auto busy = invoke("start_recording", {{"request", Json::object()}});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(), refused);
  dictating_ = false;
  // With the dictation over, the same call gives the other reason, which also shows that the
  // refused starts left the first recording running.
  auto again = invoke("start_recording", {{"request", Json::object()}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "a recording is already in progress");
  ASSERT_TRUE(invoke("cancel_recording", Json::object()));
}

TEST_F(RecordingCommandsTest, APrepFeedsItsHotwordsAndNotesIntoTheMeetingJob) {
  const fs::path brief = dir_ / "brief.md";
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the file is attached.
  std::ofstream(brief)
      << "The ZRTP audit: Wojciech Kowalczyk reviews ZRTP keys with Kowalczyk's team.\n";
  auto prep = invoke("save_meeting_prep", {{"prep",
                                            {{"title", "Audit sync"},
                                             {"notes_md", "## Agenda\n- keys"},
                                             {"language", "en"},
                                             {"people", {"Ann Lee", "Bo"}}}}});
  ASSERT_TRUE(prep) << prep.error();
  const std::string prep_id = (*prep)["id"];
  auto file = invoke("attach_prep_file", {{"prepId", prep_id}, {"path", brief.string()}});
  ASSERT_TRUE(file) << file.error();
  // The user ticks the file's acronym as a suggested term.
  Json vocabulary = Json::array();
  // Every term found in the file goes back as a suggestion, but only ZRTP is ticked, so the job's
  // hotwords show whether unticked ones are left out.
  for (const Json& term : (*file)["terms"]) {
    vocabulary.push_back({{"term", term["term"]},
                          {"source", "suggested"},
                          {"ticked", term["term"] == "ZRTP"},
                          {"kind", term["kind"]},
                          {"count", term["count"]}});
  }
  // A copy of the first reply carries its id, so the second save changes the same prep, the one
  // prep_id refers to.
  Json saved = *prep;
  saved["vocabulary"] = vocabulary;
  ASSERT_TRUE(invoke("save_meeting_prep", {{"prep", saved}}));

  auto started = invoke("start_recording", {{"request", Json::object()}});
  ASSERT_TRUE(started) << started.error();
  const std::string recording = (*started)["recording_id"];
  // Linking answers with the prep's notes, the text a note draft for this recording starts from.
  auto linked = invoke("link_recording_to_prep", {{"recordingId", recording}, {"prepId", prep_id}});
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(*linked, "## Agenda\n- keys");
  // There is no job yet, so the draft is stored under the recording's id. It differs from the
  // prep's notes by its last line, which tells the two apart after the stop.
  ASSERT_TRUE(
      invoke("save_meeting_note_draft",
             {{"recordingId", recording}, {"contentMd", "## Agenda\n- keys\n\nBo agreed."}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto stopped = invoke("stop_recording", Json::object());
  ASSERT_TRUE(stopped) << stopped.error();
  const std::string job_id = (*stopped)["job_id"];
  // People come first, then the ticked terms, joined by commas; the language is the prep's too.
  EXPECT_EQ(lib().value("jobs", "{hotwords_json}|{prep_id}|{language}", {{"id", job_id}}),
            "Ann Lee, Bo, ZRTP|" + prep_id + "|en");
  // The name starts with 16 characters of date and time and the 3 of " - ", so the title begins at
  // position 19.
  EXPECT_EQ(lib().value("jobs", "name", {{"id", job_id}}).substr(19), "Audit sync");
  EXPECT_EQ(*invoke("get_meeting_notes", {{"jobId", job_id}}), "## Agenda\n- keys\n\nBo agreed.");
  // The draft has moved to the job and is not kept under the recording as well; the last check
  // finds the same for the prep's link.
  EXPECT_TRUE(invoke("get_meeting_note_draft", {{"recordingId", recording}})->is_null());
  auto by_job = invoke("get_prep_for_job", {{"jobId", job_id}});
  ASSERT_TRUE(by_job) << by_job.error();
  EXPECT_EQ((*by_job)["files"][0]["path"], brief.string());
  EXPECT_TRUE(invoke("get_prep_for_recording", {{"recordingId", recording}})->is_null());
}

TEST_F(RecordingCommandsTest, CancelDeletesTheFileAndAnnouncesItWithoutPath) {
  // With the system's sound the recording also writes its activity file beside the audio.
  for (const bool system_audio : {false, true}) {
    auto started =
        invoke("start_recording", {{"request", {{"include_system_audio", system_audio}}}});
    ASSERT_TRUE(started) << started.error();
    // The path is taken from the start's reply, since the cancel announcement carries none.
    fs::path wav = (*started)["output_path"].get<std::string>();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(invoke("cancel_recording", Json::object()));
    EXPECT_FALSE(fs::exists(wav));
    EXPECT_FALSE(fs::exists(wav.parent_path()))
        << "the folder goes too, system audio " << system_audio;
    auto stopped = events("recording_stopped");
    // The shell keeps its calls across both rounds, so the second one sees two events.
    ASSERT_EQ(stopped.size(), system_audio ? 2u : 1u);
    // The closing brace is part of the search: nothing, a path included, may follow the outcome in
    // that object.
    EXPECT_NE(stopped.back().find(R"("outcome":"cancelled"})"), std::string::npos)
        << stopped.back();
    EXPECT_EQ(lib().count("jobs"), 0);
    // The first cancel leaves no recording in progress, so a second has nothing to act on.
    ASSERT_FALSE(invoke("cancel_recording", Json::object()));
  }
  EXPECT_TRUE(fs::is_empty(recordings_));
}

TEST_F(RecordingCommandsTest, BadInputGivesClearErrorsAndLeavesNothingBehind) {
  auto unknown = invoke("start_recording", {{"request", {{"mic_device", "USB Headset"}}}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(),
            "no microphone device: device 'USB Headset' not found (was it unplugged?)");
  EXPECT_TRUE(!fs::exists(recordings_) || fs::is_empty(recordings_));

  // Without an output there is no monitor to record the far side from. The start must fail as a
  // whole and not go on with the microphone alone.
  audio_->output.reset();
  auto no_output = invoke("start_recording", {{"request", {{"include_system_audio", true}}}});
  ASSERT_FALSE(no_output);
  EXPECT_TRUE(no_output.error().text().starts_with("default render device: ")) << no_output.error();
  // There is no existence check this time: is_empty() would throw if the folder were missing, so
  // this expects the folder to be there with nothing left in it.
  EXPECT_TRUE(fs::is_empty(recordings_));

  // A file where the recordings folder should be: nothing can be created below it (also for
  // root, whom permission bits do not stop).
  fs::remove_all(recordings_);
  std::ofstream(recordings_) << "not a folder";
  auto unwritable = invoke("start_recording", {{"request", Json::object()}});
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().text().starts_with("io: mkdir ")) << unwritable.error();
  EXPECT_FALSE(active_flag_);
  fs::remove(recordings_);

  // Every call of the fake now fails with this text. Starting and listing both begin with the
  // inputs, so both errors carry the "input_devices: " prefix.
  audio_->server_error = "no sound server is running (Connection refused)";
  auto no_server = invoke("start_recording", {{"request", Json::object()}});
  ASSERT_FALSE(no_server);
  EXPECT_EQ(no_server.error().text(),
            "input_devices: no sound server is running (Connection refused)");
  auto listed = invoke("list_input_devices", Json::object());
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().text().starts_with("input_devices: ")) << listed.error();
}

TEST_F(RecordingCommandsTest, AScreenRecordingRequestIsReadStrictlyBeforeAnythingStarts) {
  struct Case {
    Json request;
    const char* error_part;
  };
  // Null and text are no substitute for a boolean. 4294967296 is 2^32, one more than an unsigned
  // 32-bit number can hold, and -1 is below its range.
  const std::vector<Case> cases = {
      {{{"include_mic", nullptr}}, "include_mic"}, {{{"include_mic", "yes"}}, "include_mic"},
      {{{"meeting_pid", -1}}, "meeting_pid"},      {{{"meeting_pid", 4294967296ll}}, "meeting_pid"},
      {{{"meeting_label", 7}}, "meeting_label"},
  };
  for (const Case& c : cases) {
    auto started = invoke("start_video_recording", {{"request", c.request}});
    ASSERT_FALSE(started) << c.request.dump();
    // The message must name the field at fault.
    EXPECT_NE(started.error().text().find(c.error_part), std::string::npos) << started.error();
  }
  EXPECT_TRUE(!fs::exists(recordings_) || fs::is_empty(recordings_));
  EXPECT_FALSE(active_flag_);

  // Blocks the folder so that a valid request gets past the reading of its fields and then stops
  // at mkdir, before any screen is recorded. The unknown "extra" field is no error.
  std::ofstream(recordings_) << "not a folder";
  auto unwritable =
      invoke("start_video_recording", {{"request", {{"meeting_pid", 4242}, {"extra", true}}}});
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().text().starts_with("io: mkdir ")) << unwritable.error();
  EXPECT_FALSE(active_flag_);
}

TEST_F(RecordingCommandsTest, DevicesVolumeAndRouting) {
  // By name this one would sort before the built-in microphone, so the order checked below is due
  // to the default and not to the alphabet.
  audio_->inputs.push_back({"mic.1", "Alpha Mic", 44100, 1, false});
  auto listed = invoke("list_input_devices", Json::object());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0]["name"], "Built-in Microphone");  // the default first
  EXPECT_EQ((*listed)[0]["is_default"], true);
  EXPECT_EQ((*listed)[1]["name"], "Alpha Mic");
  EXPECT_EQ((*listed)[1]["channels"], 1);
  // Input volume is not controlled here: no device is opened, nothing is read or changed.
  for (const Json& device : {Json("Alpha Mic"), Json("Nope"), Json(nullptr)}) {
    auto volume = invoke("get_input_volume", {{"device", device}});
    ASSERT_TRUE(volume) << volume.error();
    EXPECT_TRUE(volume->is_null()) << device;
  }
  auto absent = invoke("get_input_volume", Json::object());
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_TRUE(absent->is_null());
  // Levels inside and outside 0 to 1 get the same answer: the range is not judged, only the type.
  for (const Json& level : {Json(0.5), Json(2), Json(-3)}) {
    for (const Json& device : {Json("Alpha Mic"), Json(nullptr)}) {
      auto set = invoke("set_input_volume", {{"device", device}, {"level", level}});
      ASSERT_FALSE(set) << level;
      EXPECT_EQ(set.error().text(), "input volume control is not supported on this platform");
    }
  }
  // Level missing, null or text, or a device that is a number. The arguments are read first, so
  // these must fail with some other message than the unsupported one.
  for (const Json& call : {Json{{"device", "Alpha Mic"}}, Json{{"level", nullptr}},
                           Json{{"level", "0.5"}}, Json{{"level", 0.5}, {"device", 3}}}) {
    auto refused = invoke("set_input_volume", call);
    ASSERT_FALSE(refused) << call;
    EXPECT_NE(refused.error().text(), "input volume control is not supported on this platform")
        << call;
  }
  audio_->output = platform::AudioOutput{"hp", "WH-1000XM4", "hp.monitor"};
  auto routing = invoke("get_audio_routing", Json::object());
  ASSERT_TRUE(routing);
  // Compared as text, so the order of the keys and the absence of further ones count too.
  EXPECT_EQ(routing->dump(), R"({"output_device_name":"WH-1000XM4","looks_like_headphones":true})");
  // The spaces around the name are stored and returned as they are.
  ASSERT_TRUE(invoke("set_mic_device", {{"device", " Alpha Mic "}}));
  EXPECT_EQ(invoke("get_mic_device", Json::object())->get<std::string>(), " Alpha Mic ");
  // A save that fails leaves the stored choice as it was, in memory too.
  fs::remove(dir_ / "settings.json");
  // A folder with something in it stands where the settings file belongs; a file can neither be
  // written over it nor renamed onto it, so the save fails for root as well.
  fs::create_directories(dir_ / "settings.json" / "blocked");
  auto unsaved = invoke("set_mic_device", {{"device", "USB Headset"}});
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(invoke("get_mic_device", Json::object())->get<std::string>(), " Alpha Mic ");
  fs::remove_all(dir_ / "settings.json");
  // The value is matched with its case: "video" is accepted in the next test, "Video" is not.
  auto bad = invoke("set_meeting_recording_format", {{"request", {{"format", "Video"}}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unknown meeting_recording_format: Video");
}

TEST_F(RecordingCommandsTest, VideoIsReportedAsAudioWhileTheDiskHasLessThanTheThreshold) {
  ASSERT_TRUE(invoke("set_meeting_recording_format", {{"request", {{"format", "video"}}}}));
  struct Case {
    std::optional<std::string> threshold;
    std::string format;
    bool downgraded;
  };
  // A threshold of 0 is met by any disk, and 2^64 - 1 bytes by none, so both results hold on every
  // machine.
  const std::vector<Case> cases = {
      {"0", "video", false},
      {"18446744073709551615", "audio", true},
      // Not a whole number: the built-in 10 GiB, which the reply names.
      {"lots", "", false},
  };
  for (const auto& c : cases) {
    // Lives for one round of the loop, so each case sets the variable afresh before the command
    // reads it.
    tolvanmere::testing::ScopedEnv env("TOLVANMERE_VIDEO_MIN_FREE_BYTES", c.threshold);
    auto reply = invoke("get_meeting_recording_format", Json::object());
    ASSERT_TRUE(reply) << reply.error();
    // An empty format marks the case where only the threshold is checked: whether 10 GiB are free
    // depends on the machine running the test.
    if (c.format.empty()) {
      EXPECT_EQ((*reply)["threshold_bytes"], 10'737'418'240ULL) << reply->dump();
      continue;
    }
    EXPECT_EQ((*reply)["format"], c.format) << reply->dump();
    EXPECT_EQ((*reply)["downgraded"], c.downgraded) << reply->dump();
    EXPECT_EQ((*reply)["downgrade_reason"], c.downgraded ? Json("low_disk") : Json(nullptr));
  }
}

TEST_F(RecordingCommandsTest, TheSweepTurnsLeftBehindRecordingsIntoJobsOldestFirst) {
  // Makes one recording folder holding one file of the given size. The content is filler, so the
  // results below come from names, sizes and times, not from playable media.
  auto write = [&](const std::string& id, const std::string& name, std::size_t bytes) {
    fs::create_directories(recordings_ / id);
    std::ofstream(recordings_ / id / name) << std::string(bytes, 'x');
    return recordings_ / id / name;
  };
  // One byte more than a 44-byte WAV header, the least that counts as holding sound.
  auto older = write("a-old", "recording.wav", 45);
  // Set back two hours, so the order does not hang on files written within the same moment.
  fs::last_write_time(older, fs::last_write_time(older) - std::chrono::hours(2));
  // Only a header's worth of bytes, so no job is made from it.
  write("b-empty", "recording.wav", 44);
  // One byte over 2048, the size above which a video file is taken as it is.
  auto video = write("c-video", "recording.mp4", 2049);
  auto held = write("d-held", "recording.wav", 100);
  // This job already holds the path of d-held, so the sweep must not file that recording again.
  lib().finished_job("j0", {{"name", "x"},
                            {"original_path", held.string()},
                            {"language", "en"},
                            {"model_id", "m"},
                            {"updated_at", 1}});
  // Lies directly in the recordings folder and not in one of its own, so the sweep passes it by.
  std::ofstream(recordings_ / "stray.wav") << std::string(100, 'x');

  util::block_on(util::Runtime::global(), capture::sweep_orphan_recordings(state_, recordings_));
  // The key "id <>" leaves out j0, and ordering by rowid gives the order in which the jobs were
  // added.
  auto made = lib().rows("jobs", "original_path", {{"id <>", "j0"}}, "rowid");
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0], older.string());
  EXPECT_EQ(made[1], video.string());
  util::block_on(util::Runtime::global(), capture::sweep_orphan_recordings(state_, recordings_));
  // j0 and the two new ones. The new jobs now hold their files, which is what stops the second
  // sweep.
  EXPECT_EQ(lib().count("jobs"), 3) << "a second sweep adds nothing";
}

// A screen recording a crash cut short: its converter wrote nothing that plays, its sound is in
// the journal. The sweep completes the file from the journal (the real media converter) and
// files it once.
TEST_F(RecordingCommandsTest, TheSweepCompletesARecordingCutShortFromItsJournalAndFilesItOnce) {
  const fs::path folder = recordings_ / "e-crashed";
  fs::create_directories(folder);
  const fs::path video = folder / "recording.mp4";
  // 100 bytes, well below the 2048 a video needs to be filed as it stands.
  std::ofstream(video) << std::string(100, 'x');
  // Bare 32-bit floats with no header, 96,000 bytes in all. 24,000 samples for 1.5 s means 16,000
  // a second.
  std::vector<float> sound(24'000, 0.25f);  // 1.5 s
  std::ofstream(folder / "recording.journal", std::ios::binary)
      .write(reinterpret_cast<const char*>(sound.data()),
             static_cast<std::streamsize>(sound.size() * sizeof(float)));

  util::block_on(util::Runtime::global(), capture::sweep_orphan_recordings(state_, recordings_));
  // The journal goes once its sound is in the video, so a later sweep has nothing left to
  // complete.
  EXPECT_FALSE(fs::exists(folder / "recording.journal"));
  EXPECT_GT(fs::file_size(video), 2048u) << "the file holds no more than the converter wrote";
  EXPECT_EQ(lib().rows("jobs", "original_path", {}).size(), 1u);
  EXPECT_EQ(lib().rows("jobs", "original_path", {}).front(), video.string());
  util::block_on(util::Runtime::global(), capture::sweep_orphan_recordings(state_, recordings_));
  EXPECT_EQ(lib().count("jobs"), 1) << "a second start files it again";
}

// Folders that hold no audio and that no job holds go; anything with audio, anything else in
// it, or a job's media stays.
TEST_F(RecordingCommandsTest, TheSweepRemovesFoldersThatDiscardedRecordingsLeft) {
  // A folder goes only if it holds recording files and none of them has sound: a WAV of 44 bytes,
  // a tiny video or an empty journal counts as none. 4000 bytes of raw audio or an unrelated
  // notes.txt keeps it, and so does holding nothing at all.
  struct Case {
    std::string folder;
    std::vector<std::pair<std::string, std::size_t>> files;  // name, bytes
    bool removed;
  } cases[] = {
      {"activity-only", {{"recording.sysvad.json", 48}}, true},
      {"header-only", {{"recording.wav", 44}, {"recording.sysvad.json", 48}}, true},
      {"empty-raw", {{"recording.raw.wav", 44}, {"recording.sysvad.json", 48}}, true},
      {"video-activity", {{"recording.mp4", 100}, {"recording.sysvad.json", 48}}, true},
      {"empty-journal", {{"recording.mp4", 100}, {"recording.journal", 0}}, true},
      {"raw-audio", {{"recording.raw.wav", 4000}, {"recording.sysvad.json", 48}}, false},
      {"other-file", {{"recording.sysvad.json", 48}, {"notes.txt", 5}}, false},
      {"held-by-a-job", {{"recording.wav", 44}, {"recording.sysvad.json", 48}}, false},
      {"empty-folder", {}, false},
  };
  for (const Case& c : cases) {
    fs::create_directories(recordings_ / c.folder);
    for (const auto& [name, bytes] : c.files) {
      std::ofstream(recordings_ / c.folder / name) << std::string(bytes, 'x');
    }
  }
  // The folder has the same two files as header-only, which is removed; this row alone makes the
  // difference.
  lib().finished_job("j0",
                     {{"name", "x"},
                      {"original_path", (recordings_ / "held-by-a-job" / "recording.wav").string()},
                      {"language", "en"},
                      {"model_id", "m"},
                      {"updated_at", 1}});
  util::block_on(util::Runtime::global(), capture::sweep_orphan_recordings(state_, recordings_));
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(recordings_ / c.folder), !c.removed) << c.folder;
  }
  // The one job is j0, added above.
  EXPECT_EQ(lib().count("jobs"), 1) << "none of them becomes a job";
}

TEST(MeetingJobName, FollowsPrepDraftAndApplication) {
  db::MeetingPrep prep;
  prep.title = "  Weekly sync ";
  db::MeetingPrep blank;
  blank.title = "   ";
  // No-break, ideographic and line-separator spaces count as white space too.
  const std::string nbsp = "\u00A0", ideographic = "\u3000", line_sep = "\u2028";
  db::MeetingPrep pasted;
  pasted.title = nbsp + "Board review" + ideographic;
  db::MeetingPrep unicode_blank;
  unicode_blank.title = nbsp + ideographic + " ";
  const std::string d = "2025/03/14 09:05";
  struct Case {
    // A prep's title comes first, trimmed at both ends. A title of white space alone counts as no
    // title, and the draft is asked next.
    std::optional<db::MeetingPrep> prep;
    // Only the first line that is not blank can give the name, and only as a heading: one to six #
    // signs, then a space or a tab. So "plain text" above a heading gives nothing, nor does
    // "#Tight" or a # followed by a no-break space.
    std::optional<std::string> draft;
    // Used when neither prep nor draft gives a title. Blank entries are skipped and the first
    // other one is added after "Meeting", with its own spaces kept.
    std::vector<std::string> apps;
    // A heading is cut to 60 characters and trimmed after the cut: 59 letters, a no-break space
    // and "b" end up as the 59 letters.
    std::string name;
  } cases[] = {
      {std::nullopt, std::nullopt, {}, d + " - Meeting"},
      {prep, "# Other", {"Zoom"}, d + " - Weekly sync"},
      {blank, "\n\n## Budget review\n", {}, d + " - Budget review"},
      {std::nullopt, "plain text\n# Heading", {"Teams"}, d + " - Meeting - Teams"},
      {std::nullopt, "####### Seven", {}, d + " - Meeting"},
      {std::nullopt, "#Tight", {}, d + " - Meeting"},
      {std::nullopt, "#\tTabbed", {}, d + " - Tabbed"},
      {std::nullopt, "# " + std::string(70, 'a'), {}, d + " - " + std::string(60, 'a')},
      {std::nullopt, std::nullopt, {"", "  ", "Teams"}, d + " - Meeting - Teams"},
      {std::nullopt, std::nullopt, {" Zoom "}, d + " - Meeting -  Zoom "},
      {pasted, std::nullopt, {}, d + " - Board review"},
      {unicode_blank, "#" + nbsp + "Not a heading", {}, d + " - Meeting"},
      {unicode_blank, ideographic + "\n# Agenda" + nbsp + line_sep, {}, d + " - Agenda"},
      {std::nullopt,
       "# " + std::string(59, 'a') + nbsp + "b",
       {},
       d + " - " + std::string(59, 'a')},
      {std::nullopt, std::nullopt, {nbsp + ideographic, "Teams"}, d + " - Meeting - Teams"},
  };
  for (const auto& c : cases) {
    // The draft is printed on failure to tell the cases apart, with "-" for those that have none.
    EXPECT_EQ(jobs::meeting_job_name(d, c.prep, c.draft, c.apps), c.name) << c.draft.value_or("-");
  }
}

}  // namespace
}  // namespace tolvanmere::commands
