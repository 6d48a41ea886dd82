// Hostile texts at the command table's edge, against a real library: each is refused with an
// argument error that names the member, nothing is stored, and the next request is answered.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/library_fixture.hpp"
#include "util/text_bounds.hpp"

namespace tolvanmere::commands {
namespace {

// Seeds a library with a job `j` named "Old" and a folder `f` named "Folder". The refusal test
// reads both names back after each bad request, so a partial write to either shows up as a changed
// name.
class TextBoundsTest : public tolvanmere::testing::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    // The base `SetUp` has to come first, since `lib()` is used here to insert rows.
    lib().finished_job("j", {{"name", "Old"}});
    lib().folder("f", "Folder", {{"parent_id", nullptr}, {"created_at", 1}, {"updated_at", 2}});
  }
};

// The kind is chosen from the key alone, never from the text. Both spellings of a member must
// agree, as `originalPath` and `original_path` do, and keys such as `jobId` and `speaker_key` fall
// under the name limit. A new member whose key lands in the wrong kind would be held to the wrong
// length.
TEST(TextKinds, FollowTheMemberThatHoldsTheText) {
  using util::TextKind;
  struct Case {
    const char* key;
    TextKind kind;
  } cases[] = {
      {"path", TextKind::path},
      {"originalPath", TextKind::path},
      {"original_path", TextKind::path},
      {"dest", TextKind::path},
      {"paths", TextKind::path},
      {"note", TextKind::note},
      {"name", TextKind::name},
      {"display_name", TextKind::name},
      {"speaker_key", TextKind::name},
      {"jobId", TextKind::name},
      {"meeting_snoozed_apps", TextKind::name},
      {"label", TextKind::name},
      {"text", TextKind::other},
      {"words_json", TextKind::other},
  };
  for (const auto& c : cases) EXPECT_EQ(util::text_kind(c.key), c.kind) << c.key;
}

// Each row sends one bad text through a real command, then checks the refusal, a following request
// and the stored rows. The same library serves all rows, so damage done by one row would also be
// seen by the rows after it.
TEST_F(TextBoundsTest, OversizedAndNulTextsAreRefusedAndNothingIsStored) {
  // 10 * 1024 * 1024 is 10485760, the byte count quoted in the expected messages.
  const std::string ten_megabytes(10 * 1024 * 1024, 'n');
  // One byte past the limit: 1024 + 1 = 1025. The other test stores exactly 1024, so together they
  // fix both sides of the boundary.
  const std::string long_name(util::kMaxNameBytes + 1, 'n');
  // The leading slash is the extra byte: 1 + 4095 = 4096, one more than a path may have.
  const std::string long_path = "/" + std::string(util::kMaxPathBytes, 'p');
  // The explicit length of 3 keeps the NUL and the `b`. Built from the literal alone, the string
  // would stop at the NUL and hold just "a", and the NUL rows would test nothing.
  const std::string with_nul("a\0b", 3);
  const auto dest = (dir_ / "diag.zip").string();
  struct Case {
    const char* what;
    const char* command;
    Json payload;
    // Holds the start of the expected message, and is a `std::string` because the huge-key row
    // assembles its text at run time. Where the request is an object, the message names the member
    // itself (`name`). Where it is an array, the message names `request` first and the member
    // after the colon, since the caller sent no key for it.
    std::string error;
  } cases[] = {
      {"a 10 MB job name",
       "rename_job",
       {{"jobId", "j"}, {"name", ten_megabytes}},
       "invalid args `name` for command `rename_job`: too long: 10485760 bytes, where a name or "
       "label may have at most 1024"},
      {"a name one byte too long",
       "rename_job",
       {{"jobId", "j"}, {"name", long_name}},
       "invalid args `name` for command `rename_job`: too long: 1025 bytes, where a name or label "
       "may have at most 1024"},
      {"a NUL in a name",
       "rename_job",
       {{"jobId", "j"}, {"name", with_nul}},
       "invalid args `name` for command `rename_job`: a name or label must not contain a NUL "
       "character"},
      {"a folder name in the array form",
       "create_folder",
       {{"request", Json::array({long_name, nullptr})}},
       "invalid args `request` for command `create_folder`: `name`: too long: 1025 bytes, where "
       "a name or label may have at most 1024"},
      {"a folder name given as an object",
       "rename_folder",
       {{"request", {{"folder_id", "f"}, {"name", ten_megabytes}}}},
       "invalid args `name` for command `rename_folder`: too long: 10485760 bytes, where a name "
       "or label may have at most 1024"},
      {"a NUL in the diagnostics path",
       "export_diagnostics",
       {{"dest", dest + with_nul}},
       "invalid args `dest` for command `export_diagnostics`: a path must not contain a NUL "
       "character"},
      {"a path past the system's limit",
       "enqueue_job",
       {{"request", {{"path", long_path}, {"language", "auto"}}}},
       "invalid args `path` for command `enqueue_job`: too long: 4096 bytes, where a path may "
       "have at most 4095"},
      {"a note given by position",
       "update_highlight_note",
       {{"request", Json::array({1, "j", std::string(100'000, 'x')})}},
       "invalid args `request` for command `update_highlight_note`: note: too long: 100000 "
       "bytes, where a note may have at most 65536"},
      {"a 100 KB highlight note",
       "update_highlight_note",
       {{"request", {{"highlight_id", 1}, {"job_id", "j"}, {"note", std::string(100'000, 'x')}}}},
       "invalid args `note` for command `update_highlight_note`: too long: 100000 bytes, where a "
       "note may have at most 65536"},
      {"a NUL in a provider address",
       "set_llm_settings",
       {{"request",
         {{"kind", "openai_compatible"}, {"base_url", "http://127.0.0.1:1" + with_nul}}}},
       "invalid args `base_url` for command `set_llm_settings`: a text must not contain a NUL "
       "character"},
      {"a NUL in a model name",
       "set_llm_settings",
       {{"request", {{"kind", "openai_compatible"}, {"model", with_nul}}}},
       "invalid args `model` for command `set_llm_settings`: a text must not contain a NUL "
       "character"},
      {"a NUL in the follow-up command",
       "set_assistant_access",
       {{"access", {{"follow_up_command", "notify " + with_nul}}}},
       "invalid args `follow_up_command` for command `set_assistant_access`: a text must not "
       "contain a NUL character"},
      {"a NUL in a meeting prep's language",
       "save_meeting_prep",
       {{"prep", {{"title", "T"}, {"language", with_nul}}}},
       "invalid args `language` for command `save_meeting_prep`: a text must not contain a NUL "
       "character"},
      {"a NUL in a meeting prep's people",
       "save_meeting_prep",
       {{"prep", {{"title", "T"}, {"people", Json::array({with_nul})}}}},
       "invalid args `people` for command `save_meeting_prep`: a text must not contain a NUL "
       "character"},
      {"a NUL in meeting notes",
       "save_meeting_notes",
       {{"jobId", "j"}, {"contentMd", with_nul}},
       "invalid args `contentMd` for command `save_meeting_notes`: a text must not contain a NUL "
       "character"},
      {"a NUL in a personal-data text",
       "add_pii_entity",
       {{"request", {{"job_id", "j"}, {"category", "PERSON"}, {"text", with_nul}}}},
       "invalid args `text` for command `add_pii_entity`: a text must not contain a NUL "
       "character"},
      {"a huge key",
       "list_jobs",
       {{ten_megabytes, 1}},
       "invalid args `" + ten_megabytes.substr(0, 64) +
           "\u2026` for command `list_jobs`: too long: 10485760 bytes, where a name or label may "
           "have at most 1024"},
  };
  for (const auto& c : cases) {
    auto reply = invoke(c.command, c.payload);
    // Stops the whole test on an accepted request, because the next line reads `error()`, which
    // needs a failed reply.
    ASSERT_FALSE(reply) << c.what;
    // Only the start is compared, so wording may follow it. The printed text is cut to 300 bytes
    // to keep a failure readable if a 10 MB text were echoed back.
    EXPECT_TRUE(reply.error().text().starts_with(c.error))
        << c.what << ": " << reply.error().text().substr(0, 300);
    // The program answers the next request, and the library is whole and unchanged.
    auto listed = invoke("list_jobs", Json::object());
    ASSERT_TRUE(listed) << c.what << ": " << listed.error();
    EXPECT_EQ(lib().value("jobs", "name", {{"id", "j"}}), "Old") << c.what;
    EXPECT_EQ(lib().value("folders", "name", {{"id", "f"}}), "Folder") << c.what;
    // Catches a job row added by the refused `enqueue_job`, which the check of the name of `j`
    // would miss.
    EXPECT_EQ(lib().count("jobs"), 1) << c.what;
    EXPECT_EQ(lib().integrity(), "ok") << c.what;
  }
  // Runs after the loop, when the `export_diagnostics` row has been refused.
  EXPECT_FALSE(std::filesystem::exists(dest)) << "the path cut at its NUL was written";
  // That row's path is `diag.zip` followed by "a", a NUL and "b". A C call that stops at the NUL
  // would open `diag.zipa`, so this name must be absent as well as the bare one.
  EXPECT_FALSE(std::filesystem::exists(dest + "a"));
}

// The counterpart of the refusals: a name of exactly the maximum length must pass, in the object
// form and in the array form.
TEST_F(TextBoundsTest, TextsAtTheirBoundsAreStored) {
  const std::string longest(util::kMaxNameBytes, 'n');
  ASSERT_TRUE(invoke("rename_job", {{"jobId", "j"}, {"name", longest}}));
  // The column argument is an expression here, and the result comes back as text. The name is
  // plain ASCII, so counting characters or bytes gives the same 1024.
  EXPECT_EQ(lib().value("jobs", "length(name)", {{"id", "j"}}), "1024");
  ASSERT_TRUE(invoke("create_folder", {{"request", Json::array({longest, nullptr})}}));
  // The filter key carries its own operator. The seeded "Folder" is six characters long, so a
  // count of 1 can only be the folder just created.
  EXPECT_EQ(lib().count("folders", {{"length(name) =", 1024}}), 1);
}

}  // namespace
}  // namespace tolvanmere::commands
