// The assistant edit store and its review commands on a real library file: storing a batch,
// resolving edits after the transcript moved on, and the commands as the editor calls them.
#include <gtest/gtest.h>

#include "assistant/edit_store.hpp"
#include "commands/library_fixture.hpp"

namespace tolvanmere::assistant {
namespace {

using testing::LibraryFixture;
using Words = std::vector<std::string>;

// Shared ground for the store and command tests. SetUp seeds job "j", which holds the segments and
// edits, and job "other", which serves the language lookup. Tests either go through commit, which
// runs the store's own checks, or place rows with edit_row and then resolve them.
class EditStoreTest : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    lib().finished_job("j", {{"name", "Talk"}, {"detected_language", "en"}});
    lib().finished_job("other", {{"name", "Other"},
                                 {"original_path", "/m/o.wav"},
                                 {"language", "de"},
                                 {"detected_language", ""}});
  }

  // The caller picks the ids, so an edit can name its segment by a fixed number. The word list
  // stays empty, so the tests rest on the text alone.
  void segment(std::int64_t id, int position, const std::string& text) {
    lib().segment("j", text,
                  {{"id", id},
                   {"position", position},
                   {"start_seconds", 0},
                   {"end_seconds", 6},
                   {"speaker_key", "S1"},
                   {"words_json", "[]"}});
  }

  // An open edit row as the store would have left it.
  std::int64_t edit_row(std::int64_t segment_id, int word_start, const std::string& old_text,
                        const std::string& new_text, const std::string& status) {
    // Goes straight into the table with no check that old_text stands at word_start. Tests use
    // this to store a position the transcript has since moved away from.
    return lib().insert("assistant_edits", {{"job_id", "j"},
                                            {"segment_id", segment_id},
                                            {"word_start", word_start},
                                            {"old_text", old_text},
                                            {"new_text", new_text},
                                            {"class", "sub_high"},
                                            {"status", status},
                                            {"client", "claude"},
                                            {"batch_id", "b"},
                                            {"created_at", 5}});
  }

  std::string version() {
    // The language and flag, "en" and false, must be the ones commit puts in its batch, because
    // the token is compared with the one the store works out.
    auto v = db_->with_lock([](db::Connection& conn) -> Result<std::string> {
      auto rows = db::load_job_segments(conn, "j");
      if (!rows) return fail(rows.error());
      return transcript_base_version(collect_uncertain_words(*rows, "en", false).segments);
    });
    // EXPECT rather than ASSERT: a gtest ASSERT returns without a value, and this function returns
    // a string. A failed load is reported and yields an empty version.
    EXPECT_TRUE(v) << v.error();
    return v.value_or("");
  }

  Result<CommitAnswer> commit(const std::string& base, std::vector<GatedEdit> edits) {
    EditBatch batch{"j", base, "en", false, "claude", "batch-1"};
    return db_->with_lock(
        [&](db::Connection& conn) { return commit_edits_tx(conn, batch, edits); });
  }

  static GatedEdit gated(std::uint64_t number, std::int64_t segment_id, std::size_t index,
                         std::size_t word_start, Words old_words, Words new_words,
                         std::optional<Reason> reason) {
    // new_words fills two fields and is therefore copied, while old_words is used once and can be
    // moved.
    PlannedEdit p{std::move(old_words), new_words,  new_words,           number, index,
                  segment_id,           word_start, EditClass::sub_high, reason};
    // The reason decides what commit does with the edit. With none it is applied at once; with one
    // it is stored as pending and the text stays as it is.
    return {std::move(p), std::nullopt, reason};
  }
};

TEST_F(EditStoreTest, StoresABatchAndShiftsPositionsBehindApplied) {
  segment(7, 0, "we met in paris on monday");
  segment(8, 1, "see you");
  const std::string base = version();
  // Edits 2 and 3 carry a reason, so just 1 and 4 change text. Edit 1 puts two words where one
  // stood and pushes what follows word 3 of segment 7 back by one.
  auto answer = commit(base, {gated(1, 7, 0, 3, {"paris"}, {"central", "paris"}, std::nullopt),
                              gated(2, 7, 0, 5, {"monday"}, {"Monday"}, Reason::format),
                              gated(3, 7, 0, 1, {"met"}, {"saw"}, Reason::verbatim),
                              gated(4, 8, 1, 1, {"you"}, {"ya"}, std::nullopt)});
  ASSERT_TRUE(answer) << answer.error();
  auto* committed = std::get_if<CommittedEdits>(&*answer);
  ASSERT_NE(committed, nullptr);
  EXPECT_EQ(committed->ids.size(), 4u);
  EXPECT_EQ(lib().value("segments", "text", {{"id", 7}}), "we met in central paris on monday");
  EXPECT_EQ(lib().value("segments", "{text}|{edited}", {{"id", 8}}), "see ya|1");
  // "monday" was word 5 and is now word 6, so its pending row moves along. "met" at word 1 lies
  // before the change and stays, and the row in segment 8 is not touched by a shift in segment 7.
  EXPECT_EQ(lib().rows("assistant_edits", "{word_start}|{status}|{reason}", {}, "id"),
            (Words{"3|applied|NULL", "6|pending|format", "1|pending|verbatim", "1|applied|NULL"}));
  // The answer carries the version after the write, so a caller can use it as the base of its next
  // batch.
  EXPECT_EQ(committed->base_version, version());
  EXPECT_NE(committed->base_version, base);
}

TEST_F(EditStoreTest, RefusesAStaleBatchOrMovedWordsWithoutStoringAnything) {
  segment(7, 0, "we met in paris");
  // A base that no longer matches is an ordinary answer holding the current version, not an error,
  // so the Result itself is good.
  auto stale = commit("0000000000000000", {gated(1, 7, 0, 3, {"paris"}, {"rome"}, std::nullopt)});
  ASSERT_TRUE(stale) << stale.error();
  ASSERT_TRUE(std::holds_alternative<StaleTranscript>(*stale));
  EXPECT_EQ(std::get<StaleTranscript>(*stale).current_version, version());

  // The base is current, so the batch reaches the word check. "we" is word 0, but word 2 is "in"
  // and "paris" is word 3. Edit 2 fails and takes the valid edit 1 down with it.
  auto moved = commit(version(), {gated(1, 7, 0, 0, {"we"}, {"they"}, std::nullopt),
                                  gated(2, 7, 0, 2, {"paris"}, {"rome"}, std::nullopt)});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text(), "edit 2 no longer matches segment 7");
  EXPECT_EQ(lib().value("segments", "text", {{"id", 7}}), "we met in paris");
  EXPECT_EQ(lib().count("assistant_edits"), 0);
}

TEST_F(EditStoreTest, AcceptFindsTheWordsAgainAndMovesOnlyLaterOpenEdits) {
  segment(7, 0, "so we are gonna go home now and later");
  segment(8, 1, "other line with words here now");
  // The row says word 6, but "gonna" is word 3. Accepting has to search for the words and then
  // measure shifts from the place it found, not from the stored one.
  const auto accepted = edit_row(7, 6, "gonna", "going to", "pending");
  const auto later = edit_row(7, 7, "and", "or", "pending");
  const auto at_same = edit_row(7, 3, "are", "were", "pending");
  const auto earlier = edit_row(7, 2, "we", "they", "applied");
  const auto settled = edit_row(7, 9, "later", "soon", "kept");
  const auto elsewhere = edit_row(8, 5, "now", "then", "pending");
  auto stale =
      db_->with_lock([&](db::Connection& conn) { return accept_pending_edit(conn, accepted); });
  ASSERT_TRUE(stale) << stale.error();
  // The value tells whether the edit was stale; false means the words were found and replaced.
  EXPECT_FALSE(*stale);
  EXPECT_EQ(lib().value("segments", "text", {{"id", 7}}),
            "so we are going to go home now and later");
  auto start = [&](std::int64_t id) {
    return lib().value("assistant_edits", "word_start", {{"id", id}});
  };
  EXPECT_EQ(start(accepted), "3");
  // One word became two, so the open row at 7 goes to 8. The rows at 3 and 2 are not behind the
  // change, the row at 9 is already settled as kept, and the last one belongs to segment 8.
  EXPECT_EQ(start(later), "8");
  EXPECT_EQ(start(at_same), "3");
  EXPECT_EQ(start(earlier), "2");
  EXPECT_EQ(start(settled), "9");
  EXPECT_EQ(start(elsewhere), "5");
  EXPECT_EQ(lib().value("assistant_edits", "status", {{"id", accepted}}), "accepted");
}

TEST_F(EditStoreTest, ResolvesAfterTheUserEditedTheSameWords) {
  struct Case {
    std::string name, text, old_text, new_text, status, action;
    std::string outcome, text_after;
  };
  // Accept looks for old_text and undo for new_text, since that is what the line should hold at
  // that moment. A removal has an empty new_text and so nothing to look for; the stored position
  // then decides where the words go back.
  const std::vector<Case> cases = {
      {"accept after the user retyped the words", "the user typed this", "old words", "new",
       "pending", "accept", "stale", "the user typed this"},
      {"accept finds words that moved", "a b c old words", "old words", "new", "pending", "accept",
       "done", "a b c new"},
      {"accept finds words in another case", "Old Words here", "old words", "new", "pending",
       "accept", "done", "new here"},
      {"undo after the user retyped", "something else now", "x", "applied words", "applied", "undo",
       "stale", "something else now"},
      {"undo writes the old words back", "we saw applied words", "the old", "applied words",
       "applied", "undo", "done", "we saw the old"},
      {"undo of a removal puts the words back", "one three", "two", "", "applied", "undo", "done",
       "one two three"},
      {"undo of a removal at the line end", "one two", "three", "", "applied", "undo", "done",
       "one two three"},
      {"reject leaves the text", "keep me", "keep", "drop", "pending", "reject", "done", "keep me"},
      {"keep leaves the text", "keep me", "x", "keep", "applied", "keep", "done", "keep me"},
  };
  std::int64_t segment_id = 100;
  for (const Case& c : cases) {
    ++segment_id;
    segment(segment_id, static_cast<int>(segment_id), c.text);
    // The line-end case also has "removal" in its name, so it must be tested first. Position 2 in
    // "one two" is just past the last word, and 1 in "one three" is between the two.
    const int start = c.name.find("line end") != std::string::npos  ? 2
                      : c.name.find("removal") != std::string::npos ? 1
                                                                    : 0;
    const auto id = edit_row(segment_id, start, c.old_text, c.new_text, c.status);
    auto reply = invoke("resolve_assistant_edit", {{"id", id}, {"action", c.action}});
    ASSERT_TRUE(reply) << c.name << ": " << reply.error();
    EXPECT_EQ(*reply, c.outcome) << c.name;
    EXPECT_EQ(lib().value("segments", "text", {{"id", segment_id}}), c.text_after) << c.name;
    // An edit can be resolved once. This holds after a stale outcome too, so a stale edit counts
    // as settled.
    auto again = invoke("resolve_assistant_edit", {{"id", id}, {"action", c.action}});
    ASSERT_FALSE(again) << c.name;
    EXPECT_NE(again.error().text().find("edit " + std::to_string(id) + " is "), std::string::npos)
        << again.error();
  }
}

TEST_F(EditStoreTest, ReviewCommands) {
  segment(7, 0, "a b c d e f g h i j k");
  const auto first = edit_row(7, 2, "c", "x y", "pending");
  const auto second = edit_row(7, 9, "j", "z w", "pending");
  const auto gone = edit_row(7, 5, "nothing here", "q", "pending");
  edit_row(7, 0, "a", "A", "applied");

  // Action names are matched with their case, so "Accept" is not "accept".
  auto unknown = invoke("resolve_assistant_edit", {{"id", first}, {"action", "Accept"}});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().text().find("unknown action Accept"), std::string::npos)
      << unknown.error();
  // Undo works on a single edit but is not an action for a whole job.
  auto undo_all = invoke("resolve_all_assistant_edits", {{"jobId", "j"}, {"action", "undo"}});
  ASSERT_FALSE(undo_all);
  EXPECT_NE(undo_all.error().text().find("unknown action undo"), std::string::npos);

  auto all = invoke("resolve_all_assistant_edits", {{"jobId", "j"}, {"action", "accept"}});
  ASSERT_TRUE(all) << all.error();
  // "j" stands at word 10, not 9, once "c" has become two words, and is still found. The third
  // row's words are not in the segment, and the applied row is not pending, so it is in neither
  // count.
  EXPECT_EQ(*all, (commands::Json{{"done", 2}, {"stale", 1}}));
  EXPECT_EQ(lib().value("segments", "text", {{"id", 7}}), "a b x y d e f g h i z w k");
  auto listed = invoke("list_assistant_edits", {{"jobId", "j"}});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 4u);
  // Rows come back in the order they were made, not by word position: the edit at word 0 is last.
  EXPECT_EQ((*listed)[0]["id"], first);
  EXPECT_EQ((*listed)[0]["status"], "accepted");
  EXPECT_EQ((*listed)[1]["id"], second);
  EXPECT_EQ((*listed)[2]["status"], "stale");
  EXPECT_EQ((*listed)[2]["id"], gone);
  EXPECT_EQ((*listed)[3]["status"], "applied");
  EXPECT_TRUE((*listed)[3]["resolved_at"].is_null());
  EXPECT_FALSE((*listed)[0]["resolved_at"].is_null());
  // Keep settles applied edits, so the one row accept left alone is counted and the accepted and
  // stale ones are not.
  auto keep = invoke("resolve_all_assistant_edits", {{"jobId", "j"}, {"action", "keep"}});
  ASSERT_TRUE(keep) << keep.error();
  EXPECT_EQ(*keep, (commands::Json{{"done", 1}, {"stale", 0}}));
  auto none = invoke("list_assistant_edits", {{"jobId", "no-such-job"}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, commands::Json::array());

  // This job has an empty detected_language, which must not hide the language set on it.
  auto language = db_->with_lock([](db::Connection& conn) { return edit_language(conn, "other"); });
  ASSERT_TRUE(language) << language.error();
  EXPECT_EQ(*language, "de");
}

}  // namespace
}  // namespace tolvanmere::assistant
