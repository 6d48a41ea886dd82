// The replies of the backend against the reply shapes the interface's types are generated from
// (tests/commands/command_replies.txt): the library's records, and every command that runs
// without a model, a microphone, a network or a window, called through the command table on the
// program's own wiring over a seeded library.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/setup.hpp"
#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "commands/reply_shapes.hpp"
#include "db/db_state.hpp"
#include "db/folders.hpp"
#include "db/jobs.hpp"
#include "support/fake_shell.hpp"
#include "support/headless_setup.hpp"
#include "support/library_builder.hpp"
#include "support/test_support.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::commands {
namespace {

using testing::LibraryBuilder;
using testing::parse_shape;
using testing::read_reply_shapes;
using testing::record_differences;
using testing::reply_differences;
using testing::ReplyShapes;

// Commands the run below leaves out, each with why.
const std::map<std::string, std::string> kNotRun = {
    {"download_model", "fetches a model over the network"},
    {"transcribe_test", "runs a speech model"},
    {"prewarm_asr", "loads a speech model"},
    {"start_recording", "records from a microphone"},
    {"start_video_recording", "records the screen"},
    {"stop_recording", "needs a running recording"},
    {"set_input_volume", "changes the machine's mixer"},
    {"test_llm_provider", "asks a language model"},
    {"generate_enhanced_notes", "asks a language model"},
    {"analyze_transcript", "asks a language model"},
    {"summarize_job", "asks a language model"},
    {"translate_job", "asks a language model"},
    {"ask_anything", "asks a language model"},
    {"retro_index_all", "runs the embedding model"},
    {"index_job_dirty", "runs the embedding model"},
    {"prewarm_models", "loads the embedding and language models"},
    {"start_dictation", "records from a microphone"},
    {"stop_dictation", "needs a running dictation"},
    {"paste_dictation_text", "types into another window"},
    {"chat_with_transcript", "asks a language model"},
    {"chat_with_transcript_streaming", "asks a language model"},
    {"chat_with_library_streaming", "asks a language model"},
    {"open_prep_file", "opens the file in a desktop program"},
    {"assistant_extension_path", "the extension is packaged with a release only"},
    {"cancel_recording", "needs a running recording"},
    {"list_input_devices", "needs a sound server"},
    {"set_llm_api_key", "needs the desktop keyring"},
    {"clear_llm_api_key", "needs the desktop keyring"},
    {"library_search", "runs the embedding model"},
    {"run_pii_detection", "asks a language model"},
    {"run_pii_control", "asks a language model"},
};

// The check itself, on shapes that disagree with what is sent.
TEST(ReplyShapes, FindsKeysNotSentAndValuesOfAnotherKind) {
  // "note" carries the question mark that lets a key be left out, "name" may be null but has to be
  // present, and "gone" has no mark, so its absence must be reported.
  const ReplyShapes shapes = read_reply_shapes(
      "alias Style = \"a\" | \"b\"\n\nrecord Row\n  id: integer\n  name: text | null\n"
      "  note?: text\n  style: Style\n  tags: text[]\n  gone: flag\n");
  // Two keys are left out, "note" and "gone", but just "gone" may show up among the differences.
  // The null "name" and the empty "tags" list both fit their shapes and must pass silently.
  const Json sent = {{"id", "7"}, {"name", nullptr}, {"style", 3}, {"tags", Json::array()}};
  // The differences come sorted by key, not in the order of the record: "gone" is declared last
  // and is expected first. An alias is named as the record writes it, "Style", and is not spelled
  // out into its literals.
  const std::vector<std::string> want = {
      "Row.gone is not sent",
      "Row.id is sent as \"7\", the shape is integer",
      "Row.style is sent as 3, the shape is Style",
  };
  // The whole lists are compared, so the order, the wording and the absence of further messages
  // all count.
  EXPECT_EQ(record_differences(shapes, "Row", sent), want);
  // A record name that the shapes don't hold gives one message instead of an exception or an empty
  // list, so a misspelt name in a test can't pass as a match.
  EXPECT_EQ(record_differences(shapes, "Other", sent),
            std::vector<std::string>{"Other is not a record of the reply shapes"});
}

// Down through lists, maps, inline objects, unions and literals, with the path of each value.
TEST(ReplyShapes, ChecksInsideListsMapsObjectsAndUnions) {
  // On a reply line the first bar ends the command's name and the later ones belong to the shape:
  // "one | Row | null" gives command "one" the shape "Row | null". "Row" uses "Kind" before the
  // alias is declared, so names have to resolve whatever their order. In a literal a trailing star
  // stands for any ending, even none: "remote:" fits "remote:*", while "a remote:x" does not,
  // because the match starts at the first character.
  const ReplyShapes shapes = read_reply_shapes(
      "one | Row | null\n"
      "many | { rows: Row[], by_name?: map<integer>, pairs: integer[][] }\n"
      "either | ({ job_id: text, error: text | null })[]\n"
      "word | \"done\" | \"stale\"\n"
      "reason | \"off\" | \"remote:*\" | null\n"
      "nothing | null\n"
      "\nrecord Row\n  id: integer\n  kind: Kind\n  note?: text | null\n"
      "\nalias Kind = \"audio\" | \"video\"\n");
  // An empty `want` means the reply fits. The paths start with the command's name and count list
  // items from zero: in pairs [[1,2],[3,"x"]] the wrong value is "many.pairs[1][1]". A union is
  // reported whole when none of its branches fits, but when an object is sent for "Row | null" the
  // message goes down to the member that differs.
  struct Case {
    std::string command;
    Json reply;
    std::vector<std::string> want;
  } cases[] = {
      {"one", nullptr, {}},
      {"one", {{"id", 1}, {"kind", "video"}, {"note", nullptr}}, {}},
      {"one",
       {{"id", 1.5}, {"kind", "tape"}},
       {"one.id is sent as 1.5, the shape is integer",
        "one.kind is sent as \"tape\", the shape is "
        "Kind"}},
      {"one",
       {{"kind", "audio"}, {"note", 3}},
       {"one.id is not sent", "one.note is sent as 3, the shape is text | null"}},
      {"one", Json::array(), {"one is sent as [], the shape is Row | null"}},
      {"many",
       {{"rows", {{{"id", 1}, {"kind", "audio"}}, {{"id", 2}}}},
        {"by_name", {{"a", 1}, {"b", "2"}}},
        {"pairs", {{1, 2}, {3, "x"}}}},
       {"many.by_name.b is sent as \"2\", the shape is integer",
        "many.pairs[1][1] is sent as \"x\", the shape is integer",
        "many.rows[1].kind is not sent"}},
      {"many", {{"rows", Json::array()}}, {"many.pairs is not sent"}},
      {"either",
       {{{"job_id", "j"}, {"error", nullptr}}, {{"job_id", "k"}, {"error", false}}},
       {"either[1].error is sent as false, the shape is text | null"}},
      {"word", "stale", {}},
      {"word", "later", {"word is sent as \"later\", the shape is \"done\" | \"stale\""}},
      {"reason", "remote:cloud-1", {}},
      {"reason", "remote:", {}},
      {"reason", "off", {}},
      {"reason", "of", {"reason is sent as \"of\", the shape is \"off\" | \"remote:*\" | null"}},
      {"reason",
       "a remote:x",
       {"reason is sent as \"a remote:x\", the shape is \"off\" | \"remote:*\" | null"}},
      {"nothing", nullptr, {}},
      {"nothing", Json::object(), {"nothing is sent as {}, the shape is null"}},
      {"unknown", nullptr, {"unknown has no reply shape"}},
  };
  // The reply is printed with a failure, since several cases share a command and its name alone
  // would not tell them apart.
  for (const Case& c : cases) {
    EXPECT_EQ(reply_differences(shapes, c.command, c.reply), c.want) << c.reply.dump();
  }
  // A shape that can't be parsed throws, here for an object that isn't closed and a union with
  // nothing after its last bar, so a damaged shapes text can't turn into a looser check.
  EXPECT_THROW(parse_shape("{ id: integer"), std::invalid_argument);
  EXPECT_THROW(parse_shape("text |"), std::invalid_argument);
}

// A job as the list and the detail write it, with its engine.
Json sent_job(const db::JobRow& job, std::string_view engine_family) {
  // The job is written as JSON text by a writer and not built as a Json value, so the text is
  // parsed back to be compared. Text that is not valid JSON throws here and fails the calling
  // test.
  util::JsonWriter out;
  db::write_json(out, job, engine_family);
  return Json::parse(out.take());
}

TEST(ReplyShapes, TheLibrarysRecordsSendWhatTheirShapesName) {
  // These are the library's real shapes, where the two tests above use small ones written inline.
  const ReplyShapes shapes = testing::library_reply_shapes();
  // One job has its local copy and finish time filled in and the other is left at its defaults, so
  // these members are checked both with and without a value.
  db::JobRow job;
  job.local_copy_path = "/library/a.wav";
  job.finished_at = 5;
  // Each type appears once at its defaults and once filled. A key that is dropped when its member
  // is empty would show in the first of the pair, a value written in the wrong kind in the second.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"JobRecord", sent_job(db::JobRow{}, "whisper")},
      {"JobRecord", sent_job(job, "parakeet")},
      {"Folder", Json(db::Folder{})},
      {"Folder", Json(db::Folder{"f1", "Top", "f0", 1, 2})},
  };
  for (const auto& [name, json] : cases) {
    // Each difference is added as a failure that doesn't stop the test, so one run lists the
    // differences of all four cases.
    for (const std::string& difference : record_differences(shapes, name, json)) {
      ADD_FAILURE() << difference;
    }
  }
}

// A member of a reply that may have failed, or `otherwise`.
template <class T>
T member(const Json& reply, const std::string& key, T otherwise) {
  // The order of the tests matters: reading a missing key of a const Json with brackets is
  // undefined, so `contains` has to come first, and a null has to be caught before `get`, which
  // would throw on it. A failed command's null reply ends at the first test.
  if (!reply.is_object() || !reply.contains(key) || reply[key].is_null()) return otherwise;
  // A value that is present but can't be converted to T still throws; `otherwise` stands in just
  // for missing and null values.
  return reply[key].get<T>();
}

// A mono 16 kHz WAV of `seconds` of silence.
void write_silence(const std::filesystem::path& path, int seconds) {
  // Each sample takes two bytes, so two seconds come to 16000 * 2 * 2 = 64000 bytes of data.
  const std::uint32_t rate = 16000, bytes = rate * 2 * static_cast<std::uint32_t>(seconds);
  std::ofstream out(path, std::ios::binary);
  // The bytes go out as they lie in memory. WAV fields are little-endian, so this gives a valid
  // header on a little-endian machine.
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk, 8 of
  // the data chunk's header, then the samples. For two seconds that is 64036.
  u32(36 + bytes);
  // Chunk names have four characters, so the space after "fmt" is part of the name.
  out << "WAVEfmt ";
  // The length of the format chunk's body, the six fields down to the bits per sample.
  u32(16);
  // Format 1 is plain PCM; the next field is the number of channels.
  u16(1);
  u16(1);
  u32(rate);
  // Bytes per second, 32000 here. It has to agree with the rate, the channels and the sample
  // width, as does the frame size of 2 bytes written next.
  u32(rate * 2);
  u16(2);
  u16(16);
  out << "data";
  u32(bytes);
  // The string is built with an explicit length, so its zero bytes are all written; a plain C
  // string would end at the first one.
  out << std::string(bytes, '\0');
}

// The program's own start-up over a temporary data folder, the library seeded with finished
// recordings and a document in folders, a failed job, speakers and segments, a translation,
// pending analysis, chat threads, meeting notes, replaced notes, a redaction and an assistant
// edit.
class CommandRepliesTest : public testing::HeadlessStartTest {
 protected:
  // The order is fixed: start-up makes the database available, the files must be on disk before
  // jobs point at them, and `seed` needs both. A failed ASSERT here keeps the test body from
  // running on a half-built library.
  void SetUp() override {
    Status started =
        app::setup_app(*app_, testing::headless_setup_input(dir_.path() / "data", shell_));
    ASSERT_TRUE(started) << started.error();
    // The library is taken from the states that start-up has just filled, so the seeded rows and
    // the commands work on the same database.
    db_ = app_->states().get<db::DbState>();
    ASSERT_TRUE(db_);
    // An output stream doesn't create missing folders, so without this the writes below would fail
    // silently.
    std::filesystem::create_directories(files_);
    write_silence(wav_, 2);
    // This text is used in several places: as the original of "d1", as a document to enqueue, as a
    // source of vocabulary and as a file attached to a meeting prep.
    testing::write_file(notes_,
                        "Meeting with Anna Schmidt about the Dunhallow budget.\n\n"
                        "Ilsabet Vantongeren joins from Rotterdam.\n");
    seed();
  }

  // Rows that others refer to are inserted first, and the ids the database hands out are kept in
  // members, because later rows and the commands of the test name them. The fixed ids ("j1", "f1",
  // "t-job") are repeated as literals in the test, so a change here has to be made there too.
  void seed() {
    const LibraryBuilder lib(db_);
    lib.folder("f1", "Projects");
    lib.folder("f2", "Archive");
    // "j1" is the job that `job_request` fills in and carries most of the seeded data. Its
    // metadata holds the replaced notes that are read and restored near the end of the test.
    lib.finished_job("j1", {{"name", "Board review"},
                            {"original_path", wav_.string()},
                            {"duration_seconds", 2.0},
                            {"language", "en"},
                            {"folder_id", "f1"},
                            {"metadata_json", R"({"replaced_user_notes":{"content_md":"- old",)"
                                              R"("replaced_at":5,"replaced_by":"claude"}})"}});
    // "j2" takes the edits that join and restore whole segments, and is among the jobs deleted at
    // the end, which leaves "j1" in place for the other commands.
    lib.finished_job("j2", {{"name", "Standup"}, {"original_path", wav_.string()}});
    // The failed job is there for `retry_job`, and its id is also the fallback for `cancel_job`.
    lib.job("j3", {{"status", "error"},
                   {"original_path", wav_.string()},
                   {"error_code", "internal"},
                   {"error_message", "stopped"}});
    // A document has no times or speakers. It is used for the redacted text exports and is deleted
    // near the end.
    lib.finished_job("d1", {{"name", "Minutes"},
                            {"original_path", notes_.string()},
                            {"source_kind", "document"},
                            {"source_format", "txt"}});
    lib.segment("d1", "Anna Schmidt signed the minutes.");
    lib.speaker("j1", "SPEAKER_00", "Speaker 1");
    lib.speaker("j1", "SPEAKER_01", "Speaker 2", {{"color", "#aa0000"}});
    // The two words span 0.0 to 0.9 seconds, the same range as the segment they belong to, and
    // their texts join to its first twelve characters.
    const std::string words = R"([{"word":"Anna","start":0.0,"end":0.4,"confidence":0.9},)"
                              R"({"word":"Schmidt","start":0.4,"end":0.9,"confidence":0.8}])";
    s1_ = lib.segment("j1", "Anna Schmidt opened the meeting.",
                      {{"start_seconds", 0.0}, {"end_seconds", 0.9}, {"words_json", words}});
    // The misspelt "Teh" has to stay: the pending correction, the assistant edit and the
    // `accept_correction` call all name it as the text to replace.
    s2_ =
        lib.segment("j1", "Teh budget is final.",
                    {{"start_seconds", 0.9}, {"end_seconds", 1.4}, {"speaker_key", "SPEAKER_01"}});
    // This segment is split and merged again by the test; the times sent there, 1.4 to 1.7 and 1.7
    // to 2.0, divide the range given here.
    s3_ = lib.segment("j1", "Thanks everyone.", {{"start_seconds", 1.4}, {"end_seconds", 2.0}});
    lib.speaker("j2", "SPEAKER_00", "Speaker 1");
    t1_ = lib.segment("j2", "First point.", {{"start_seconds", 0.0}, {"end_seconds", 0.5}});
    t2_ = lib.segment("j2", "Second point.", {{"start_seconds", 0.5}, {"end_seconds", 1.0}});
    // A German translation of the first segment, which the test lists, changes and then deletes.
    lib.insert("segment_translations", {{"segment_id", s1_},
                                        {"target_lang", "de"},
                                        {"text", "Anna Schmidt eröffnete die Sitzung."},
                                        {"created_at", 5},
                                        {"updated_at", 5}});
    // The pending suggestions are stored as JSON text, so the id of the segment they cite is
    // spliced in as digits. Both cite `s2_`, where "Teh" stands and SPEAKER_01 speaks. The
    // originals and names must match those sent later to the accept and dismiss commands.
    lib.insert(
        "llm_analysis",
        {{"job_id", "j1"},
         {"last_run_at", 5},
         {"status", "completed"},
         {"pending_vocab_json",
          R"([{"original":"Teh","correction":"The","example_segment_id":)" + std::to_string(s2_) +
              R"(,"segment_edit_version":0,"example_excerpt":"Teh budget","confidence":0.9}])"},
         {"pending_speakers_json",
          R"([{"speaker_key":"SPEAKER_01","proposed_name":"Bo","evidence_segment_id":)" +
              std::to_string(s2_) +
              R"(,"segment_edit_version":0,"evidence_excerpt":"Teh","confidence":0.5}])"}});
    // One thread belongs to a job and the other, with a null job and the library mode, to the
    // whole library. They are listed and deleted by different commands.
    lib.insert("chat_threads", {{"id", "t-job"},
                                {"job_id", "j1"},
                                {"title", "Budget"},
                                {"created_at", 5},
                                {"updated_at", 6}});
    lib.insert("chat_threads", {{"id", "t-lib"},
                                {"job_id", nullptr},
                                {"context_mode", "library"},
                                {"title", "Everything"},
                                {"created_at", 5},
                                {"updated_at", 6}});
    // A message in each thread, so that reading the messages of "t-job" has a row to check and not
    // an empty list, which would fit any list shape.
    for (const char* thread : {"t-job", "t-lib"}) {
      lib.insert("chat_thread_messages",
                 {{"thread_id", thread}, {"role", "user"}, {"content", "Why?"}, {"created_at", 7}});
    }
    lib.insert(
        "meeting_notes",
        {{"job_id", "j1"}, {"content_md", "- budget"}, {"created_at", 5}, {"updated_at", 5}});
    // Characters 0 to 12 are "Anna Schmidt", the end not included, and 0 to 900 ms is the time of
    // those two words. The text edits in the test keep these twelve characters in place.
    redaction_ = lib.insert("redactions", {{"job_id", "j1"},
                                           {"segment_id", s1_},
                                           {"start_char", 0},
                                           {"end_char", 12},
                                           {"start_ms", 0},
                                           {"end_ms", 900},
                                           {"entity_type", "person"}});
    // The edit replaces word 0 of the second segment and is pending, so there is something for the
    // resolve commands to act on.
    edit_ = lib.insert("assistant_edits", {{"job_id", "j1"},
                                           {"segment_id", s2_},
                                           {"word_start", 0},
                                           {"old_text", "Teh"},
                                           {"new_text", "The"},
                                           {"class", "sub_high"},
                                           {"status", "pending"},
                                           {"client", "claude"},
                                           {"batch_id", "b"},
                                           {"created_at", 5}});
  }

  // Runs the command as the interface does and checks its reply against the command's shape;
  // the reply, or null when the command failed.
  Json run(const std::string& command, Json payload) {
    // Noted before the call, so a command that fails still counts as run and is not reported a
    // second time by the check against the table at the end.
    checked_.insert(command);
    // The call goes by name through the same table, runtime and app that start-up wired, so
    // payload parsing and reply writing are exercised along with the command itself.
    auto reply = invoke_blocking(command_table(), util::Runtime::global(), app_, command,
                                 std::move(payload));
    // A failure is recorded without stopping the test. The null returned makes `member` give its
    // fallback, so the remaining commands still run and one pass shows all that is wrong.
    if (!reply) {
      ADD_FAILURE() << command << " failed: " << reply.error();
      return nullptr;
    }
    // The shape is looked up by the command's name, so a command that has no line in the shapes is
    // reported as a difference too.
    for (const std::string& difference : reply_differences(shapes_, command, *reply)) {
      ADD_FAILURE() << difference << "\n  reply: " << reply->dump();
    }
    return *reply;
  }

  // Puts the fields of a request under "request" and adds the job: {"index": 0} becomes
  // {"request": {"index": 0, "job_id": "j1"}}. A "job_id" passed in is overwritten, so calls on
  // another job spell out their payload.
  Json job_request(Json more = Json::object()) {
    more["job_id"] = "j1";
    return {{"request", std::move(more)}};
  }

  // Members are built from top to bottom, and the environment values and the file paths below read
  // `dir_`, so it has to stay first. It is also destroyed last, after the app and the database
  // handle.
  testing::TempAppDirs dir_;
  // Both variables are set before `SetUp` starts the app, so that paths taken from them lie in the
  // temporary folder and not in the home of whoever runs the test.
  testing::ScopedEnv home_{"HOME", (dir_.path() / "home").string()};
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
  // The shell stands in for the desktop and is told which windows exist before start-up receives
  // it.
  std::shared_ptr<testing::FakeShell> shell_ = [] {
    auto shell = std::make_shared<testing::FakeShell>();
    shell->windows = {"main", "meeting-popup"};
    return shell;
  }();
  std::shared_ptr<AppHandle> app_ = std::make_shared<AppHandle>();
  // Null until `SetUp` has started the app.
  std::shared_ptr<db::DbState> db_;
  const ReplyShapes shapes_ = testing::library_reply_shapes();
  // Just a path at this point; `SetUp` creates the folder. `wav_` and `notes_` are built from it
  // and so must stay below it.
  const std::filesystem::path files_ = dir_.path() / "files";
  const std::filesystem::path wav_ = files_ / "talk.wav";
  const std::filesystem::path notes_ = files_ / "notes.txt";
  // Zero until `seed` stores the ids of the inserted rows.
  std::int64_t s1_ = 0, s2_ = 0, s3_ = 0, t1_ = 0, t2_ = 0, redaction_ = 0, edit_ = 0;
  // The names passed to `run`, compared at the end with the command table.
  std::set<std::string> checked_;
};

// One long session in a fixed order: calls rely on what earlier ones left, so moving one can
// change what a later one sees. Replies are checked for their shape, not for their values; those
// kept in a variable feed an id, a path or a whole setting to a later call.
TEST_F(CommandRepliesTest, EveryCommandThatRunsHereRepliesInItsShape) {
  // Models, media and jobs.
  run("list_models", {});
  run("get_speaker_model_status", {});
  // 0.2 seconds lies in the first word, "Anna", from 0.0 to 0.4. This has to come before
  // `update_segment`, which sends an empty word list for the same segment.
  run("get_word_at", {{"request", {{"job_id", "j1"}, {"t_seconds", 0.2}}}});
  run("detect_hardware", {});
  // The second path doesn't exist. The command must still succeed as a whole and describe both
  // files in its shape.
  run("probe_media_durations", {{"request", {{"paths", {wav_.string(), "/nowhere.wav"}}}}});
  run("probe_media_kinds", {{"request", {{"paths", {wav_.string(), "/nowhere.wav"}}}}});
  run("enqueue_job", {{"request", {{"path", wav_.string()}, {"language", "en"}}}});
  run("enqueue_document_job", {{"request", {{"path", notes_.string()}, {"folder_id", "f1"}}}});
  run("retry_job", {{"jobId", "j3"}});
  // The reply names the new job, which is cancelled a few calls below.
  const Json again = run("transcribe_again", {{"request", {{"jobId", "j2"}, {"engine", nullptr}}}});
  run("list_jobs", {});
  run("get_job", {{"jobId", "j1"}});
  run("get_job_segments", {{"jobId", "j1"}, {"offset", 1}, {"limit", 5}});
  // Falls back to the seeded "j3" when no new job was reported, so the command is still called
  // with a known id.
  run("cancel_job", {{"jobId", member<std::string>(again, "job_id", "j3")}});
  run("rename_job", {{"jobId", "j2"}, {"name", "Standup notes"}});
  run("playback_source", {{"jobId", "j1"}});

  // Transcript editing.
  run("update_segment", job_request({{"segment_id", s1_},
                                     {"text", "Anna Schmidt opened the meeting!"},
                                     {"words_json", "[]"},
                                     {"highlights", Json::array()}}));
  // The depth of the braces decides the JSON. A brace list whose items are all pairs starting with
  // a string becomes an object, so the extra level here makes a list holding one edit. The text
  // returns to its seeded wording after the change above.
  run("update_segments", job_request({{"edits",
                                       {{{"segment_id", s1_},
                                         {"text", "Anna Schmidt opened the meeting."},
                                         {"words_json", "[]"}}}}}));
  // Cuts "Thanks everyone." at 1.7 seconds. The left part keeps the id `s3_`, and the reply gives
  // the id of the new right part, which the merge needs.
  const Json split = run("split_segment", job_request({{"left_id", s3_},
                                                       {"left_text", "Thanks"},
                                                       {"left_words_json", "[]"},
                                                       {"left_end_seconds", 1.7},
                                                       {"right_text", "everyone."},
                                                       {"right_words_json", "[]"},
                                                       {"right_start_seconds", 1.7},
                                                       {"right_end_seconds", 2.0},
                                                       {"right_speaker_key", "SPEAKER_00"}}));
  // Undoes the split: "Thanks" is 6 characters and the joining space 1, so the right text starts
  // at character 7 of the merged text. `s3_` remains and is used again for the speaker change
  // below.
  run("merge_segments", job_request({{"left_id", s3_},
                                     {"right_id", member<std::int64_t>(split, "right_id", 0)},
                                     {"merged_text", "Thanks everyone."},
                                     {"merged_words_json", "[]"},
                                     {"merged_end_seconds", 2.0},
                                     {"left_text_len", 6},
                                     {"joiner_len", 1}}));
  // Folds `t2_` into `t1_`. From here on `t2_` names a removed segment and is not used again.
  run("delete_across_segments", {{"request",
                                  {{"job_id", "j2"},
                                   {"head_id", t1_},
                                   {"removed_ids", {t2_}},
                                   {"merged_text", "First point."},
                                   {"merged_words_json", "[]"},
                                   {"merged_end_seconds", 1.0}}}});
  // The reverse of the call above: the head gets its shorter text and end time back, and the
  // removed part is sent in full, without an id.
  run("restore_segments", {{"request",
                            {{"job_id", "j2"},
                             {"head_id", t1_},
                             {"head_text", "First"},
                             {"head_words_json", "[]"},
                             {"head_end_seconds", 0.5},
                             {"restored",
                              {{{"text", "point."},
                                {"words_json", "[]"},
                                {"start_seconds", 0.5},
                                {"end_seconds", 1.0},
                                {"speaker_key", "SPEAKER_00"}}}}}}});
  run("reformat_paragraphs", {{"request", {{"job_id", "j2"}}}});
  run("update_project_timecode", {{"request",
                                   {{"jobId", "j1"},
                                    {"enabled", true},
                                    {"offsetSeconds", 3600},
                                    {"frameRate", 25},
                                    {"dropFrame", false}}}});
  run("update_paragraph_style", {{"request", {{"jobId", "j2"}, {"style", "speaker"}}}});
  run("get_default_paragraph_style", {});
  run("get_speech_models", {});
  run("set_asr_engine", {{"request", {{"engine", "whisper"}}}});
  run("unwritable_vocabulary_terms", {{"terms", {"Zürich", "日本"}}});
  run("extract_vocabulary_candidates", {{"path", notes_.string()}, {"language", nullptr}});
  run("set_default_paragraph_style", {{"request", {{"style", "balanced"}}}});
  run("update_segment_speaker", job_request({{"segment_id", s3_}, {"speaker_key", "SPEAKER_01"}}));
  run("rename_speaker", job_request({{"speaker_key", "SPEAKER_00"}, {"display_name", "Ada"}}));
  // Adds a speaker that no segment uses, so that the merge that follows has a source to fold into
  // SPEAKER_01.
  run("add_speaker",
      job_request({{"speaker_key", "SPEAKER_02"}, {"display_name", "Cy"}, {"color", nullptr}}));
  run("merge_speakers",
      job_request({{"src_speaker_key", "SPEAKER_02"}, {"dst_speaker_key", "SPEAKER_01"}}));
  run("prune_orphan_speakers", job_request());
  // Characters 0 to 4 are "Anna". The id in the reply is needed by the colour, note and delete
  // commands, so the deletion comes last of them.
  const Json highlight = run("add_highlight", job_request({{"segment_id", s1_},
                                                           {"start_char", 0},
                                                           {"end_char", 4},
                                                           {"color", "yellow"},
                                                           {"note", nullptr}}));
  const std::int64_t highlight_id = member<std::int64_t>(highlight, "id", 0);
  run("update_highlight_color", job_request({{"highlight_id", highlight_id}, {"color", "green"}}));
  run("update_highlight_note", job_request({{"highlight_id", highlight_id}, {"note", "who"}}));
  // 0 to 400 ms is the time of the first word.
  run("set_word_checked", job_request({{"start_ms", 0}, {"end_ms", 400}, {"checked", true}}));
  // Asked a second time while the highlight and the checked word exist; the first call came before
  // either was made. It has to stay above the deletion.
  run("get_job", {{"jobId", "j1"}});
  run("delete_highlight", job_request({{"highlight_id", highlight_id}}));
  run("cancel_bundle_transfer", {});
  // "missing" is no job of the library. The bulk commands must reply in their shape for a mix of
  // known and unknown ids, not fail as a whole.
  run("bulk_rename_jobs",
      {{"request", {{"job_ids", {"j2", "missing"}}, {"prefix", "2025 "}, {"suffix", nullptr}}}});

  // Meeting detection, windows, permissions and settings.
  run("dismiss_meeting_popup", {{"label", nullptr}});
  run("activate_main_window", {});
  run("get_active_meeting_pid", {});
  run("get_meeting_detection", {});
  run("set_meeting_detection", {{"request", {{"enabled", false}}}});
  run("set_meeting_snoozed_app", {{"request", {{"label", "Zoom"}, {"snoozed", true}}}});
  run("get_meeting_snoozed_apps", {});
  run("get_meeting_recording_full_hd", {});
  run("set_meeting_recording_full_hd", {{"request", {{"enabled", true}}}});
  run("get_auto_update_enabled", {});
  run("set_auto_update_enabled", {{"request", {{"enabled", false}}}});
  run("show_main_window", {});
  run("check_microphone_permission", {});
  run("request_microphone_permission", {});
  run("check_screen_recording_permission", {});
  run("request_screen_recording_permission", {});
  run("check_automation_permission", {{"bundleId", "us.zoom.xos"}});
  run("settings_deeplink_for", {{"kind", "microphone"}});
  run("get_fn_key_status", {});
  run("set_dictation_prewarm", {{"enabled", false}});

  // Folders and vocabulary.
  run("create_folder", {{"request", {{"name", "Clients"}, {"parent_id", "f1"}}}});
  // Listed after a folder was created inside "f1", so the list holds both top folders and a nested
  // one.
  run("list_folders", {});
  run("assistant_server_path", {});
  run("rename_folder", {{"request", {{"folder_id", "f1"}, {"name", "Projects 2025"}}}});
  // "f2" moves under "f1" and then receives "j2", so the later deletion of "f2" works on a nested
  // folder that was given a job.
  run("move_folder", {{"request", {{"folder_id", "f2"}, {"new_parent_id", "f1"}}}});
  run("move_jobs_to_folder", {{"request", {{"job_ids", {"j2", "missing"}}, {"folder_id", "f2"}}}});
  // The two rows cover both kinds of scope: a global term has no "scope_id", while a folder term
  // names its folder, here with a spelling variant as well.
  run("import_vocabulary",
      {{"request",
        {{"rows",
          Json::array({{{"term", "Dunhallow"}, {"kind", "proper_noun"}, {"scope_kind", "global"}},
                       {{"term", "Vantongeren"},
                        {"kind", "proper_noun"},
                        {"scope_kind", "folder"},
                        {"scope_id", "f1"},
                        {"variants", {"Van Tongeren"}}}})}}}});
  run("import_vocabulary_csv",
      {{"request", {{"csv", "term,kind,scope_kind\nRotterdam,proper_noun,global\n"}}}});
  const Json terms =
      run("list_vocabulary", {{"request", {{"scope_kind", nullptr}, {"scope_id", nullptr}}}});
  // The reply is null if listing failed, and taking the first item of an empty list is undefined,
  // so both are ruled out before indexing. With 0 the commands below still run, and report their
  // own failures.
  const std::int64_t term_id =
      terms.is_array() && !terms.empty() ? member<std::int64_t>(terms[0], "id", 0) : 0;
  run("update_vocabulary_term", {{"request", {{"id", term_id}, {"variants", {"Dunhalow"}}}}});
  // Sends an empty object. The bare braces used in other calls make a null payload instead, so
  // both ways of sending no arguments occur in this test.
  run("export_vocabulary", Json::object());
  // Comes after the export, which then has the updated term among its rows.
  run("delete_vocabulary_term", {{"id", term_id}});
  run("get_analyze_settings", {});
  run("set_analyze_settings", {{"request",
                                {{"auto_short_jobs", false},
                                 {"auto_long_jobs", false},
                                 {"vocab_extraction", true},
                                 {"speaker_auto_labeling", true},
                                 {"auto_add_corrections_to_vocab", false}}}});
  run("set_remote_consent", {{"request", {{"provider_id", "anthropic"}, {"granted", false}}}});
  run("take_pending_open_files", {});
  run("get_library_notices", {});
  run("take_pending_job_links", {});

  // Exports, recording and devices.
  run("export_diagnostics", {{"dest", (dir_.path() / "diagnostics.zip").string()}});
  run("export_job", job_request({{"format", "txt"}, {"dest_dir", files_.string()}}));
  run("export_job_text", job_request());
  run("export_chat_to_docx", job_request({{"job_name", "Board review"},
                                          {"question", "Who spoke?"},
                                          {"answer_markdown", "**Anna** did."},
                                          {"dest_dir", files_.string()}}));
  run("get_active_recording", {});
  run("get_input_volume", {{"device", nullptr}});
  run("get_audio_routing", {});
  run("set_mic_device", {{"device", "default"}});
  run("get_mic_device", {});
  run("get_free_space", {});
  run("get_video_format_support", {});
  run("set_meeting_recording_format", {{"request", {{"format", "audio"}}}});
  run("get_meeting_recording_format", {});

  // Language-model settings, analysis, translations and the index.
  const Json llm = run("get_llm_settings", {});
  // Sends back exactly what was read, so the settings reply must also be accepted as a request.
  // The assistant's access and the personal data profile are checked the same way further down.
  run("set_llm_settings", {{"request", {{"config", llm}}}});
  run("find_llama_server", {});
  run("get_active_llm_provider_id", {});
  run("has_llm_api_key", {{"request", {{"provider", "anthropic"}}}});
  run("get_pending_analysis", {{"jobId", "j1"}});
  run("cancel_analysis", {{"jobId", "j1"}});
  // The texts must equal those of the seeded suggestion. The pending analysis is read before this,
  // while both suggestions are still open.
  run("accept_correction", job_request({{"original", "Teh"},
                                        {"correction", "The"},
                                        {"add_to_vocab", true},
                                        {"replace_all", true}}));
  // Dismisses the suggestion that was just accepted; the command has to reply in its shape in that
  // state too. The speaker label below goes through the same two steps.
  run("dismiss_correction", job_request({{"original", "Teh"}}));
  run("accept_speaker_label",
      job_request({{"speaker_key", "SPEAKER_01"}, {"proposed_name", "Bo"}}));
  run("dismiss_speaker_label", job_request({{"speaker_key", "SPEAKER_01"}}));
  run("cancel_summary", {{"jobId", "j1"}});
  run("cancel_translation", {{"jobId", "j1"}});
  run("list_translations", job_request({{"target_lang", "de"}}));
  run("update_segment_translation",
      {{"request", {{"segment_id", s1_}, {"target_lang", "de"}, {"text", "Anna eröffnete."}}}});
  run("delete_translation", job_request({{"target_lang", "de"}}));
  run("set_auto_embed", {{"request", {{"enabled", false}}}});
  run("embedding_status", {{"request", {{"job_id", nullptr}}}});
  run("list_library_speakers", {{"request", Json::object()}});
  run("browser_extension_host_installed", {{"browser", "chrome"}});
  // Chrome's extension ids are 32 letters from a to p; this one is those sixteen letters twice.
  run("install_browser_extension_host",
      {{"browser", "chrome"}, {"extensionId", "abcdefghijklmnopabcdefghijklmnop"}});
  run("uninstall_browser_extension_host", {{"browser", "chrome"}});

  // Project bundles.
  run("preview_vnk_export", {{"request", {{"job_ids", {"j1"}}, {"include_media", true}}}});
  // Media is left out, so the bundle carries the job's data alone. The path in the reply is what
  // the next two commands open.
  const Json bundles = run("export_vnk_bundle", {{"request",
                                                  {{"job_ids", {"j1"}},
                                                   {"destination", files_.string()},
                                                   {"include_media", false},
                                                   {"separate_files", false}}}});
  std::string bundle = "missing.vnk";
  // `contains` is false on the null of a failed export, so the brackets are not reached then and
  // the fallback name stays. An empty list is tested before its first item is taken.
  if (bundles.contains("bundles") && !bundles["bundles"].empty())
    bundle = member<std::string>(bundles["bundles"][0], "path", bundle);
  run("inspect_vnk_bundle", {{"request", {{"path", bundle}}}});
  // "j1" is still in the library when its own bundle comes back in, so the import meets an
  // existing job and needs the conflict policy.
  run("import_vnk_bundle", {{"request",
                             {{"path", bundle},
                              {"job_ids", nullptr},
                              {"conflict_policy", "copy"},
                              {"target_folder_id", nullptr},
                              {"keep_folder_structure", true},
                              {"include_media", false}}}});
  run("relink_job_media", job_request({{"path", wav_.string()}, {"copy_into_library", false}}));

  // Dictation.
  run("cancel_dictation", {});
  run("dictation_snapshot", {});
  run("set_dictation_config", {{"config",
                                {{"mode", "tap"},
                                 {"silence_to_end_ms", 1500},
                                 {"paste_mode", "clipboard_only"},
                                 {"trigger", "shortcut"}}}});
  run("get_dictation_config", {});
  run("get_dictation_hotkey_status", {});
  run("check_dictation_accessibility", {});
  run("dictation_accessibility_settings_url", {});

  // Chat threads.
  run("cancel_chat_stream", {{"streamId", "s-none"}});
  run("list_chat_threads", {{"jobId", "j1"}});
  run("get_chat_thread", {{"threadId", "t-job"}});
  run("get_chat_thread_messages", {{"threadId", "t-job"}});
  run("list_library_chat_threads", {});
  // A job's thread is deleted by job and thread, a library thread by its id alone. Both come after
  // the calls that read them.
  run("delete_chat_thread", {{"jobId", "j1"}, {"threadId", "t-job"}});
  run("delete_library_chat_thread", {{"threadId", "t-lib"}});

  // Meeting preps and notes.
  const Json prep =
      run("save_meeting_prep",
          {{"prep",
            {{"title", "Board"},
             {"planned_at", 1'700'000'000'000},
             {"notes_md", "Budget with Anna Schmidt"},
             {"folder_id", "f1"},
             {"people", {"Anna Schmidt"}},
             {"vocabulary", {{{"term", "Dunhallow"}, {"source", "typed"}, {"ticked", true}}}}}}});
  // The id is made by the command, so it is read from the reply. "none" keeps the calls below
  // running after a failed save.
  const std::string prep_id = member<std::string>(prep, "id", "none");
  run("get_meeting_prep", {{"prepId", prep_id}});
  run("list_meeting_preps", {});
  run("link_job_to_prep", {{"jobId", "j1"}, {"prepId", prep_id}});
  run("get_prep_for_job", {{"jobId", "j1"}});
  // "rec-1" is a made-up id: nothing is recording here. The note draft further down uses the same
  // one.
  run("link_recording_to_prep", {{"recordingId", "rec-1"}, {"prepId", prep_id}});
  run("get_prep_for_recording", {{"recordingId", "rec-1"}});
  run("save_meeting_context", {{"prepId", prep_id}, {"contentMd", "From the invitation."}});
  // The path identifies the attached file in the calls that follow, so this must come before the
  // file is given a library job, and the detaching after both that and the vocabulary candidates.
  run("attach_prep_file", {{"prepId", prep_id}, {"path", notes_.string()}});
  run("set_prep_file_library_job",
      {{"prepId", prep_id}, {"path", notes_.string()}, {"jobId", "j2"}});
  run("prep_vocabulary_candidates",
      {{"prepId", prep_id}, {"notesMd", "Dunhallow and Rotterdam"}, {"language", nullptr}});
  run("detach_prep_file", {{"prepId", prep_id}, {"path", notes_.string()}});
  run("get_meeting_notes", {{"jobId", "j1"}});
  run("save_meeting_notes", {{"jobId", "j1"}, {"contentMd", "- budget\n- staff"}});
  run("save_meeting_note_draft", {{"recordingId", "rec-1"}, {"contentMd", "draft"}});
  run("get_meeting_note_draft", {{"recordingId", "rec-1"}});
  run("save_enhanced_notes", {{"jobId", "j1"}, {"contentMd", "## Notes"}});
  // Reads what the metadata of "j1" was seeded with. The restore comes after it and after both
  // kinds of notes were saved, so there are current notes for it to replace.
  run("get_replaced_meeting_notes", {{"jobId", "j1"}});
  run("restore_replaced_meeting_notes", {{"jobId", "j1"}});
  run("set_meeting_popup_height", {{"height", 320}});

  // The assistant.
  const Json access = run("get_assistant_access", {});
  run("set_assistant_access", {{"access", access}});
  run("list_assistant_activity", {{"limit", 100}});
  run("list_assistant_edits", {{"jobId", "j1"}});
  run("resolve_assistant_edit", {{"id", edit_}, {"action", "reject"}});
  // The call above has already rejected the one seeded edit, so this one runs with none of the
  // seeded edits left pending.
  run("resolve_all_assistant_edits", {{"jobId", "j1"}, {"action", "reject"}});

  // Redaction and personal data.
  run("detect_redactions", job_request());
  run("bulk_detect_redactions", {{"request", {{"job_ids", {"j1", "missing"}}}}});
  run("confirm_redaction", job_request({{"redaction_id", redaction_}}));
  // Decides the same redaction a second time, so it is the change from confirmed to rejected that
  // is exercised, not a first decision.
  run("reject_redaction", job_request({{"redaction_id", redaction_}}));
  run("export_redacted_job", {{"request",
                               {{"job_id", "d1"},
                                {"output_path", (files_ / "redacted.txt").string()},
                                {"marker_style", "black_box"},
                                {"include_suggested", false}}}});
  // One document and one recording in the same export, so both kinds of source pass through it.
  run("bulk_export_redacted_jobs", {{"request",
                                     {{"job_ids", {"d1", "j1"}},
                                      {"output_folder", files_.string()},
                                      {"suffix", "_redacted"},
                                      {"marker_style", "labeled_bracket"},
                                      {"include_suggested", true},
                                      {"skip_clean", false}}}});
  run("set_redact_export_defaults",
      {{"request", {{"marker_style", "labeled_bracket"}, {"suffix", "_clean"}}}});
  run("get_redact_export_defaults", {});
  const Json profile = run("get_pii_profile", {});
  run("set_pii_profile", {{"request", profile}});
  // Read before any entity was added here; the second reading below has entities and a finding.
  run("get_pii_state", job_request());
  // The calls below name these two entities "person-1" and "person-2", ids that follow from the
  // category and the order of adding. Swapping the two calls or adding one between them would make
  // the later calls act on another entity.
  run("add_pii_entity", job_request({{"category", "PERSON"}, {"text", "Anna Schmidt"}}));
  // `seed` inserts no row into "pii_registry", so the update below relies on the commands up to
  // here to have made the one for "j1".
  run("add_pii_entity", job_request({{"category", "PERSON"}, {"text", "Bo"}}));
  // The findings a language model's check would have left.
  LibraryBuilder(db_).update(
      "pii_registry",
      {{"control_json",
        R"({"findings":[{"index":0,"surface":"Rotterdam","kind":"indirect_identifier",)"
        R"("category":"LOCATION","reason":"a city","severity":"low"}],"chunks":1,)"
        R"("failed_chunks":0,"run_at":99})"}},
      {{"job_id", "j1"}});
  run("get_pii_state", job_request());
  // The index and the run time must match the finding written above, item 0 of the run at 99.
  run("dismiss_pii_finding", job_request({{"index", 0}, {"run_at", 99}}));
  run("add_pii_variant", job_request({{"entity_id", "person-1"}, {"text", "Anna"}}));
  // Splits off the variant that the call above has just added, so the two must stay in this order.
  run("split_pii_variant", job_request({{"entity_id", "person-1"}, {"text", "Anna"}}));
  run("remove_pii_variant", job_request({{"entity_id", "person-1"}, {"text", "Schmidt"}}));
  run("update_pii_entity", job_request({{"entity_id", "person-2"},
                                        {"status", "coded"},
                                        {"label", "the chair"},
                                        {"canonical", nullptr},
                                        {"category", nullptr},
                                        {"is_participant", true}}));
  // The surface is given in lower case, and ordinal 0 is the first place it occurs in the segment.
  // The text still starts with "Anna Schmidt" after the edits above.
  run("set_pii_occurrence_override", job_request({{"segment_id", s1_},
                                                  {"entity_id", "person-1"},
                                                  {"surface_norm", "anna schmidt"},
                                                  {"ordinal", 0},
                                                  {"decision", "exclude"}}));
  // Folds "person-2" into "person-1", so it has to follow the update of "person-2".
  run("merge_pii_entities", job_request({{"from_id", "person-2"}, {"into_id", "person-1"}}));
  run("bulk_run_pii_detection", {{"request", {{"job_ids", {"j1", "j2"}}}}});
  run("clear_pii_registry", job_request());

  // Removals last.
  run("delete_folder", {{"folderId", "f2"}});
  run("delete_job", {{"jobId", "d1"}});
  // "j2" is deleted together with an id that doesn't exist. "j1" is kept, so the last listing
  // still has jobs to check.
  run("bulk_delete_jobs", {{"request", {{"job_ids", {"j2", "missing"}}}}});
  run("delete_meeting_prep", {{"prepId", prep_id}});
  run("list_jobs", {});

  // Every command of the table is run above or left out with its reason, never both.
  for (const CommandRow& row : command_table().rows()) {
    // A new command fails this loop until it is either run above or given a reason in `kNotRun`.
    // The second check catches an entry left behind once its command is run.
    const bool ran = checked_.contains(row.name), left = kNotRun.contains(row.name);
    EXPECT_TRUE(ran || left) << row.name << " is neither run here nor listed as left out";
    EXPECT_FALSE(ran && left) << row.name << " is run here and listed as left out";
  }
  // The other direction: an entry whose command was renamed or removed would otherwise stay in the
  // list unnoticed.
  for (const auto& [name, why] : kNotRun)
    EXPECT_TRUE(command_table().find(name)) << name << " (" << why << ") is not a command";
}

}  // namespace
}  // namespace tolvanmere::commands
