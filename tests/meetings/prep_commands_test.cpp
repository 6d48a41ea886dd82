// Meeting preps and meeting notes as the interface reaches them, against a real library file:
// the record's JSON form and lenient lists, saving and listing, attached .docx, .pdf and .md files
// and the candidate terms read from them, links, drafts and their promotion, enhanced notes.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/library_fixture.hpp"
#include "db/job_enqueue.hpp"
#include "db/meeting_notes.hpp"
#include "db/prep_store.hpp"
#include "support/documents.hpp"
#include "support/fake_shell.hpp"
#include "util/path_text.hpp"
#include "util/paths.hpp"

namespace tolvanmere::commands {
namespace {

namespace fs = std::filesystem;

// The fixture registers one fake shell as both the event emitter and the window service, so events
// and window calls made by commands land in the same calls() record and the tests can read them
// back.
class MeetingPrepCommandsTest : public tolvanmere::testing::LibraryFixture {
 protected:
  // The base SetUp has to run first, because the lines after it already use app_.
  void SetUp() override {
    LibraryFixture::SetUp();
    app_->states().manage<events::EventEmitter>(shell_);
    app_->states().manage<events::WindowService>(shell_);
  }

  // Runs a command that should succeed. It uses EXPECT because gtest's ASSERT macros cannot be
  // used in a function that returns a value; on failure the error is reported and the text
  // "failed" takes the place of the reply.
  Json ok(const std::string& name, Json payload) {
    auto reply = invoke(name, std::move(payload));
    EXPECT_TRUE(reply) << name << ": " << reply.error();
    return reply.value_or(Json("failed"));
  }

  // The counterpart of ok for commands that should be refused. An unexpected success is reported
  // with its reply and gives an empty string, so the caller's comparison with a message fails as
  // well.
  std::string error(const std::string& name, Json payload) {
    auto reply = invoke(name, std::move(payload));
    EXPECT_FALSE(reply) << name << " succeeded: " << reply->dump();
    return reply ? "" : reply.error().text();
  }

  std::string save(Json prep) { return ok("save_meeting_prep", {{"prep", prep}})["id"]; }

  // Puts a finished job straight into the library, without a command. Cells in more are merged
  // with the two defaults, which lets a test set a prep, a folder or a file path.
  void job(const std::string& id, const tolvanmere::testing::Cells& more = {}) {
    lib().finished_job(id, tolvanmere::testing::LibraryBuilder::merged(
                               {{"language", "en"}, {"updated_at", 1}}, more));
  }

  std::shared_ptr<tolvanmere::testing::FakeShell> shell_ =
      std::make_shared<tolvanmere::testing::FakeShell>();
};

TEST(PrepRecordJson, OptionalKeysAndListsKeepTheirOrderAndForm) {
  db::MeetingPrep prep;
  prep.id = "p";
  prep.title = "Sync";
  prep.people = {"Ann"};
  // The two terms cover both forms of the optional keys. Kafka has a count of 0, which is written
  // because it is set; RFC has neither kind nor count, so both keys are absent. The flag chosen
  // appears only when true.
  prep.vocabulary = {{"Kafka", "suggested", true, "name", 0, false},
                     {"RFC", "typed", false, std::nullopt, std::nullopt, true}};
  prep.created_at = 5;
  prep.updated_at = 6;
  // The comparison is on text, so key order matters too. Unset fields of the prep itself are
  // written as null, unlike the unset keys of a vocabulary term, which are left out.
  EXPECT_EQ(db::compact(db::to_json(prep)),
            R"({"id":"p","title":"Sync","planned_at":null,"notes_md":"","language":null,)"
            R"("folder_id":null,"people":["Ann"],"vocabulary":[{"term":"Kafka","source":)"
            R"("suggested","ticked":true,"kind":"name","count":0},{"term":"RFC","source":)"
            R"("typed","ticked":false,"chosen":true}],"created_at":5,"updated_at":6,)"
            R"("context_md":"","context_updated_at":null,"context_updated_by":null,)"
            R"("made_by":null})");
  db::PrepWithFiles with{prep, {}};
  EXPECT_TRUE(db::compact(db::to_json(with)).ends_with(R"("made_by":null,"files":[]})"));

  // An unknown extra key is tolerated, but a missing or negative count, a repeated key, a value
  // that is not a list, or text after the list gives no terms instead of an error.
  struct Case {
    const char* json;
    std::size_t terms;
  } cases[] = {
      {R"([{"term":"A","kind":"name","count":2,"extra":1}])", 1},
      {R"([{"term":"A","kind":"name"}])", 0},
      {R"([{"term":"A","kind":"name","count":-1}])", 0},
      {R"([{"term":"A","term":"B","kind":"name","count":1}])", 0},
      {"{}", 0},
      {"null", 0},
      {R"([] x)", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(db::parse_file_terms(c.json).size(), c.terms) << c.json;
}

TEST_F(MeetingPrepCommandsTest, SavingStoresWhatWasSentAndRefusesBadShapes) {
  lib().folder("f", "F", {{"created_at", 1}, {"updated_at", 1}});
  // The text "NULL" is how the library helper shows an SQL null. Outer spaces are dropped first,
  // so " auto " and a blank both end as null, while "Auto" is stored because the comparison with
  // auto heeds case.
  struct Case {
    Json language;
    const char* stored;
  } languages[] = {
      {" auto ", "NULL"}, {" fr ", "fr"}, {"Auto", "Auto"}, {"  ", "NULL"}, {nullptr, "NULL"},
  };
  for (const auto& c : languages) {
    std::string id = save({{"title", "T"}, {"language", c.language}});
    EXPECT_EQ(lib().value("meeting_preps", "language", {{"id", id}}), c.stored)
        << c.language.dump();
  }

  // People are kept exactly as sent, spaces and near-duplicates included, and a time before 1970
  // is accepted. The context text is trimmed on this path and marked as written by the user.
  Json created = ok("save_meeting_prep",
                    {{"prep",
                      {{"title", "Board"},
                       {"planned_at", -5},
                       {"notes_md", "agenda"},
                       {"folder_id", "f"},
                       {"people", {" Ann ", "Ann"}},
                       {"vocabulary", {{{"term", "RFC"}, {"source", "typed"}, {"ticked", true}}}},
                       {"context_md", "  from mail  "}}}});
  const std::string id = created["id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(created["planned_at"], -5);
  EXPECT_EQ(created["people"], Json({" Ann ", "Ann"}));
  EXPECT_EQ(created["context_md"], "from mail");
  EXPECT_EQ(created["context_updated_by"], "user");
  EXPECT_EQ(created["created_at"], created["updated_at"]);

  // A later save replaces every editable field and leaves the context note alone.
  Json updated =
      ok("save_meeting_prep", {{"prep", {{"id", id}, {"title", "Board 2"}, {"context_md", "x"}}}});
  EXPECT_EQ(updated["notes_md"], "");
  EXPECT_TRUE(updated["planned_at"].is_null());
  EXPECT_TRUE(updated["folder_id"].is_null());
  EXPECT_EQ(updated["vocabulary"], Json::array());
  EXPECT_EQ(updated["context_md"], "from mail");
  EXPECT_EQ(updated["created_at"], created["created_at"]);

  // Each refused prep has one fault, and the fragment is the name of the field that the error text
  // has to mention.
  struct Refused {
    Json prep;
    const char* fragment;
  } refused[] = {
      {{{"notes_md", "no title"}}, "title"},
      {{{"title", "T"}, {"planned_at", 2.5}}, "planned_at"},
      {{{"title", "T"}, {"vocabulary", {{{"term", "A"}, {"source", "s"}}}}}, "ticked"},
      {{{"title", "T"},
        {"vocabulary", {{{"term", "A"}, {"source", "s"}, {"ticked", true}, {"count", -1}}}}},
       "count"},
      {{{"title", "T"}, {"people", nullptr}}, "people"},
  };
  // Comparing the row count before and after the loop shows that a refused prep leaves no row
  // behind, which the error text alone would not prove.
  const int64_t before = lib().count("meeting_preps");
  for (const auto& r : refused) {
    std::string text = error("save_meeting_prep", {{"prep", r.prep}});
    EXPECT_NE(text.find(r.fragment), std::string::npos) << text;
  }
  EXPECT_EQ(lib().count("meeting_preps"), before);

  // A folder that does not exist is refused by its foreign key.
  EXPECT_TRUE(error("save_meeting_prep", {{"prep", {{"title", "T"}, {"folder_id", "gone"}}}})
                  .ends_with("FOREIGN KEY constraint failed"));

  // The prep is looked up even when the new content is empty, so an unknown id is an error here.
  EXPECT_EQ(error("save_meeting_context", {{"prepId", "nope"}, {"contentMd", ""}}),
            "prep nope not found");
  // This command stores the text with its outer spaces, unlike the first save of a prep, and it
  // does not move the prep's updated_at.
  ok("save_meeting_context", {{"prepId", id}, {"contentMd", " kept as sent "}});
  Json read = ok("get_meeting_prep", {{"prepId", id}});
  EXPECT_EQ(read["context_md"], " kept as sent ");
  EXPECT_EQ(read["updated_at"], updated["updated_at"]);
  // Reading or deleting an unknown prep succeeds with null; neither is treated as an error.
  EXPECT_TRUE(ok("get_meeting_prep", {{"prepId", "nope"}}).is_null());
  EXPECT_TRUE(ok("delete_meeting_prep", {{"prepId", "nope"}}).is_null());
}

TEST_F(MeetingPrepCommandsTest, UpcomingListOrdersByTimeAndCountsHotwords) {
  // Planned times on both sides of a local midnight sort by the instant, whatever the zone.
  const std::int64_t midnight = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
  // The rows bypass the save command and hold raw column text, which is how the malformed
  // vocabulary "not json" gets in. The stamp fills both created_at and updated_at.
  struct Prep {
    const char* id;
    const char* title;
    db::Value planned_at;
    const char* people_json;
    const char* vocabulary_json;
    int64_t stamp;
  } preps[] = {
      {"undated-new", "U2", nullptr, "[]", "[]", 20},
      {"undated-old", "U1", nullptr, "[]", "[]", 10},
      {"after", "A", midnight + 60'000, "[]", "[]", 1},
      {"before", "B", midnight - 60'000, R"([" Ann ","ann","","Smith, J"])",
       R"([{"term":"ANN","source":"typed","ticked":true},)"
       R"({"term":"Gradient","source":"typed","ticked":true},)"
       R"({"term":"Off","source":"typed","ticked":false}])",
       5},
      {"tie-late", "T2", midnight, "[]", "[]", 9},
      {"tie-early", "T1", midnight, "[]", "not json", 8},
  };
  for (const auto& p : preps) {
    lib().insert("meeting_preps", {{"id", p.id},
                                   {"title", p.title},
                                   {"planned_at", p.planned_at},
                                   {"people_json", p.people_json},
                                   {"vocabulary_json", p.vocabulary_json},
                                   {"created_at", p.stamp},
                                   {"updated_at", p.stamp}});
  }
  // Asks the command afresh on each call, so the same helper shows the order first and the number
  // of listed preps after each change below.
  auto ids = [&] {
    std::vector<std::string> out;
    for (const Json& prep : ok("list_meeting_preps", Json::object())) out.push_back(prep["id"]);
    return out;
  };
  // Dated preps come first by instant. The two at midnight are ordered by stamp, 8 before 9, and
  // the undated ones close the list, also with the older stamp first, 10 before 20. The prep with
  // unreadable vocabulary is still listed.
  EXPECT_EQ(ids(), (std::vector<std::string>{"before", "tie-early", "tie-late", "after",
                                             "undated-old", "undated-new"}));
  // The whole object is compared, so a listed prep carries these four keys and no others. Its
  // term_count is 2: the unticked Off does not count, and neither the blank name, the repeated
  // spellings of Ann nor "Smith, J" raises it further.
  Json first = ok("list_meeting_preps", Json::object())[0];
  EXPECT_EQ(first, Json({{"id", "before"},
                         {"title", "B"},
                         {"planned_at", midnight - 60'000},
                         {"term_count", 2}}));

  // A job that names a prep ends its upcoming time; deleting the job lists it again.
  job("j", {{"prep_id", "after"}});
  // A recording linked to a prep does not take it off the list. The expected 5 is the six preps
  // less "after", which the job names; "before" stays.
  lib().insert("recording_preps", {{"recording_id", "rec"}, {"prep_id", "before"}});
  EXPECT_EQ(ids().size(), 5u);
  lib().erase("jobs", {{"id", "j"}});
  EXPECT_EQ(ids().size(), 6u);
}

// A document with a Latin-1 name comes from the page as its file address: it is read from its
// own bytes, kept in the library, shown by its readable name and found again by the same address;
// one that is not attached is named readably.
TEST_F(MeetingPrepCommandsTest, ADocumentNamedInLatin1IsAttachedByItsAddress) {
  const std::string prep = save({{"title", "M\u00f8te"}});
  // The byte F8 is the Latin-1 letter and not valid UTF-8 here. A hex escape takes in all the hex
  // digits that follow it, so a name with a digit or a letter from a to f right after the byte
  // would need the literal split.
  const fs::path file = dir_ / "m\xF8te.md";
  tolvanmere::testing::write_text_file(file, "# Agenda\n\nThe ZRTP liaison meets Halvorsen.\n");
  const std::string address = util::path_as_text(file.native());
  // The rest of the test passes this address to the commands as the path. If it were not a file
  // address, the later checks would no longer cover this case, so the test stops here.
  ASSERT_TRUE(address.starts_with("file://")) << address;

  Json attached = ok("attach_prep_file", {{"prepId", prep}, {"path", address}});
  EXPECT_EQ(attached["path"], address);
  EXPECT_EQ(attached["display_name"], "m\u00f8te.md");
  EXPECT_EQ(attached["exists"], true);
  // Finding ZRTP among the terms shows that the file's content was really read through the
  // address, beyond its name being recorded.
  EXPECT_NE(attached["terms"].dump().find("ZRTP"), std::string::npos) << attached.dump();

  Json files = ok("get_meeting_prep", {{"prepId", prep}})["files"];
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["path"], address);
  EXPECT_EQ(files[0]["exists"], true);
  job("doc");
  ok("set_prep_file_library_job", {{"prepId", prep}, {"path", address}, {"jobId", "doc"}});
  EXPECT_EQ(ok("get_meeting_prep", {{"prepId", prep}})["files"][0]["library_job_id"], "doc");
  // This second file is never written to disk. The refusal comes from its not being linked to the
  // prep, and the message uses the readable name in place of the address.
  const fs::path other = dir_ / "r\xE9sum\xE9.md";
  EXPECT_EQ(
      error("open_prep_file", {{"prepId", prep}, {"path", util::path_as_text(other.native())}}),
      util::readable_name(other.native()) + " is not linked to this meeting");
  ok("detach_prep_file", {{"prepId", prep}, {"path", address}});
  EXPECT_EQ(lib().count("meeting_prep_files"), 0);
}

TEST_F(MeetingPrepCommandsTest, AttachedDocumentsGiveRankedCandidates) {
  const std::string prep = save({{"title", "Roadmap"}, {"people", {"Ingrid Halvorsen"}}});
  // ZRTP and Kubernetes each occur twice in this text, and all three documents carry it. The
  // ranking checks further down depend on those repeats.
  const std::string body =
      "Ingrid Halvorsen presented the Kubernetes migration. The ZRTP liaison asked about "
      "Kubernetes quotas. Halvorsen will follow up with the ZRTP team next week.";
  const fs::path md = dir_ / "notes.md";
  const fs::path docx = dir_ / "brief.docx";
  // The upper-case extension is deliberate input: the type of a document has to be recognised
  // whatever the case of its extension.
  const fs::path pdf = dir_ / "Slides.PDF";
  tolvanmere::testing::write_text_file(md, "# Roadmap\n\n" + body + "\n");
  tolvanmere::testing::write_docx(docx,
                                  {"Quarterly plan", body, "Contact Wojciech Brzęczyszczyk."});
  // The cut after 80 characters falls inside the word "about", so ZRTP before it and Kubernetes on
  // both sides stay whole and can still be found as terms in the PDF.
  tolvanmere::testing::write_pdf(pdf, {"Agenda for the OKR review with Wojciech Brzeczyszczyk\n" +
                                       body.substr(0, 80) + "\n" + body.substr(80)});

  struct Case {
    fs::path path;
    const char* term;
    const char* kind;
  } cases[] = {{md, "ZRTP", "acronym"}, {docx, "Brzęczyszczyk", "name"}, {pdf, "OKR", "acronym"}};
  for (const auto& c : cases) {
    Json file = ok("attach_prep_file", {{"prepId", prep}, {"path", c.path.string()}});
    EXPECT_EQ(file["display_name"], c.path.filename().string());
    EXPECT_EQ(file["exists"], true);
    bool found = false;
    // A candidate may be longer than the word looked for, such as a full name around the surname,
    // so the match is by substring. Each candidate that contains the word must have the expected
    // kind.
    for (const Json& term : file["terms"]) {
      if (term["term"].get<std::string>().find(c.term) != std::string::npos) {
        found = true;
        EXPECT_EQ(term["kind"], c.kind) << term.dump();
        EXPECT_GE(term["count"].get<int>(), 1);
      }
    }
    EXPECT_TRUE(found) << c.path << ": " << file["terms"].dump();
  }
  // Re-attaching keeps the row's place and time; a file that moved still counts.
  Json files = ok("get_meeting_prep", {{"prepId", prep}})["files"];
  // Stops the test unless all three files are listed, because the indexes 0 and 2 are read below.
  ASSERT_EQ(files.size(), 3u);
  Json again = ok("attach_prep_file", {{"prepId", prep}, {"path", md.string()}});
  EXPECT_EQ(again["added_at"], files[0]["added_at"]);
  // Deleting the file on disk does not detach it: the row remains in third place and only its
  // exists flag turns false.
  fs::remove(pdf);
  files = ok("get_meeting_prep", {{"prepId", prep}})["files"];
  EXPECT_EQ(files[0]["path"], md.string());
  EXPECT_EQ(files[2]["exists"], false);

  // The notes are passed along with the request and were never saved in the prep, so Zyxwell can
  // come from nowhere else. With language null the command settles on one itself and reports it.
  Json ranked =
      ok("prep_vocabulary_candidates",
         {{"prepId", prep}, {"notesMd", "Zyxwell joins. Zyxwell leads."}, {"language", nullptr}});
  EXPECT_EQ(ranked["language"], "en");
  std::vector<std::string> terms;
  for (const Json& c : ranked["candidates"]) terms.push_back(c["term"]);
  ASSERT_GE(terms.size(), 3u);
  EXPECT_LE(terms.size(), 150u);
  // A term that is absent gets the rank terms.size(), so a rank below the size means that the term
  // is in the list.
  auto rank = [&](const std::string& t) {
    return std::find(terms.begin(), terms.end(), t) - terms.begin();
  };
  EXPECT_LT(rank("Kubernetes"), static_cast<long>(terms.size()));
  EXPECT_LT(rank("ZRTP"), static_cast<long>(terms.size()));
  EXPECT_LT(rank("Zyxwell"), static_cast<long>(terms.size())) << "the unsaved notes count";
  // ZRTP occurs twice in each of the three documents, six times in all, against a single OKR in
  // the PDF.
  EXPECT_LT(rank("ZRTP"), rank("OKR")) << "more occurrences rank higher";

  // A prep without files ranks the notes alone; an unknown prep is no failure.
  EXPECT_EQ(ok("prep_vocabulary_candidates", {{"prepId", "none"}, {"notesMd", ""}})["candidates"],
            Json::array());

  // None of these files is created. The first three are still refused for their type, so the
  // extension is checked before the disk is touched; missing.md passes that check and fails on
  // reading.
  struct Bad {
    std::string path;
    std::string text;
  } bad[] = {
      {(dir_ / "noext").string(), "Add a PDF, Word, text, Markdown or subtitle file."},
      {(dir_ / "a.exe").string(), "Add a PDF, Word, text, Markdown or subtitle file."},
      {(dir_ / "song.mp3").string(), "Add a PDF, Word, text, Markdown or subtitle file."},
      {(dir_ / "missing.md").string(), "io: "},
  };
  for (const auto& b : bad) {
    EXPECT_TRUE(error("attach_prep_file", {{"prepId", prep}, {"path", b.path}}).starts_with(b.text))
        << b.path;
  }
  // Here the file exists and has a supported type, which leaves the unknown prep as the reason for
  // the refusal.
  EXPECT_EQ(error("attach_prep_file", {{"prepId", "none"}, {"path", md.string()}}),
            "prep none not found");
  EXPECT_EQ(error("open_prep_file", {{"prepId", prep}, {"path", "/etc/passwd"}}),
            "/etc/passwd is not linked to this meeting");

  job("doc");
  ok("set_prep_file_library_job", {{"prepId", prep}, {"path", md.string()}, {"jobId", "doc"}});
  EXPECT_EQ(ok("get_meeting_prep", {{"prepId", prep}})["files"][0]["library_job_id"], "doc");
  // Two files are still attached after this detach. The count of 0 after the next call therefore
  // shows that deleting a prep removes its file rows as well.
  ok("detach_prep_file", {{"prepId", prep}, {"path", docx.string()}});
  ok("delete_meeting_prep", {{"prepId", prep}});
  EXPECT_EQ(lib().count("meeting_prep_files"), 0);
}

TEST(MergePrepNotes, PutsThePrepAboveOnceAndKeepsTheRest) {
  // A blank prep leaves the current notes untouched, and blank notes give way to the trimmed prep.
  // Otherwise the prep goes above a rule, and the notes lose their leading blanks but keep their
  // ending: "\n  notes\n" ends as "notes\n". Notes that already contain the prep's text, as in
  // "old agenda line", are not changed.
  struct Case {
    const char* prep;
    const char* current;
    const char* merged;
  } cases[] = {
      {" \n ", "mine", "mine"},
      {" \nagenda\n ", "", "agenda"},
      {"agenda", " \n ", "agenda"},
      {"agenda", "\n  notes\n", "agenda\n\n---\n\nnotes\n"},
      {"agenda", "old agenda line", "old agenda line"},
      {" a ", "b", "a\n\n---\n\nb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db::merge_prep_notes(c.prep, c.current), c.merged) << c.prep << "|" << c.current;
    // Merging the same prep into its own result must change nothing, since a job can be linked to
    // the same prep more than once.
    EXPECT_EQ(db::merge_prep_notes(c.prep, db::merge_prep_notes(c.prep, c.current)), c.merged);
  }
}

TEST_F(MeetingPrepCommandsTest, LinksCarryHotwordsFolderAndNotes) {
  lib().folder("f", "F", {{"created_at", 1}, {"updated_at", 1}});
  lib().folder("own", "O", {{"created_at", 1}, {"updated_at", 1}});
  const std::string prep =
      save({{"title", "T"},
            {"notes_md", " agenda "},
            {"folder_id", "f"},
            {"people", {"Ann", "Bo"}},
            {"vocabulary", {{{"term", "RFC"}, {"source", "typed"}, {"ticked", true}}}}});
  const std::string bare = save({{"title", "Bare"}});
  // The two jobs differ in what they bring along: one has old hotwords and no folder, the other a
  // folder of its own. Linking replaces the hotwords and fills an empty folder, but keeps a folder
  // that is already set.
  job("plain", {{"hotwords_json", "old"}});
  job("filed", {{"folder_id", "own"}});
  lib().insert("meeting_notes",
               {{"job_id", "plain"}, {"content_md", "mine"}, {"created_at", 1}, {"updated_at", 1}});

  ok("link_job_to_prep", {{"jobId", "plain"}, {"prepId", prep}});
  // The repeated link is intended: the notes checked below must hold the agenda once, above the
  // job's own text.
  ok("link_job_to_prep", {{"jobId", "plain"}, {"prepId", prep}});
  ok("link_job_to_prep", {{"jobId", "filed"}, {"prepId", prep}});
  // People come first and the ticked term after them, joined by a comma and a space. The folder f
  // comes from the prep.
  EXPECT_EQ(lib().value("jobs", "{prep_id}|{hotwords_json}|{folder_id}", {{"id", "plain"}}),
            prep + "|Ann, Bo, RFC|f");
  EXPECT_EQ(lib().value("jobs", "folder_id", {{"id", "filed"}}), "own");
  EXPECT_EQ(ok("get_meeting_notes", {{"jobId", "plain"}}), "agenda\n\n---\n\nmine");
  // The new prep has no people and no terms, so the hotwords of the earlier prep are cleared to
  // null instead of staying on the job.
  ok("link_job_to_prep", {{"jobId", "plain"}, {"prepId", bare}});
  EXPECT_EQ(lib().value("jobs", "hotwords_json", {{"id", "plain"}}), "NULL");

  EXPECT_EQ(error("link_job_to_prep", {{"jobId", "none"}, {"prepId", prep}}), "job none not found");
  EXPECT_EQ(error("link_job_to_prep", {{"jobId", "plain"}, {"prepId", "none"}}),
            "prep none not found");
  // Nothing of a failed link stays, and the connection is out of its transaction.
  EXPECT_EQ(lib().value("jobs", "prep_id", {{"id", "plain"}}), bare);
  ok("save_meeting_notes", {{"jobId", "plain"}, {"contentMd", ""}});

  // Linking a recording: success once the link is written, with its event; unlinking too.
  Json draft = ok("link_recording_to_prep", {{"recordingId", "rec"}, {"prepId", prep}});
  EXPECT_EQ(draft, "agenda");
  // A null prep id removes the link. The draft made by the first link stays, as the next line
  // shows.
  ok("link_recording_to_prep", {{"recordingId", "rec"}, {"prepId", nullptr}});
  EXPECT_EQ(ok("get_meeting_note_draft", {{"recordingId", "rec"}}), "agenda");
  EXPECT_TRUE(ok("get_prep_for_recording", {{"recordingId", "rec"}}).is_null());
  EXPECT_TRUE(error("link_recording_to_prep", {{"recordingId", "rec"}, {"prepId", "none"}})
                  .starts_with("link recording rec: "));
  std::vector<std::string> emitted;
  for (const auto& call : shell_->calls()) {
    if (call.find("recording-prep-linked") != std::string::npos) emitted.push_back(call);
  }
  // Two events for three calls: the link and the unlink each sent one, and the refused link to an
  // unknown prep sent none. The ASSERT also guards the two indexes below.
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_NE(emitted[0].find(R"({"recording_id":"rec","prep_id":")" + prep + "\"}"),
            std::string::npos)
      << emitted[0];
  EXPECT_NE(emitted[1].find(R"({"recording_id":"rec","prep_id":null})"), std::string::npos);

  ok("link_recording_to_prep", {{"recordingId", "rec2"}, {"prepId", prep}});
  Json by_recording = ok("get_prep_for_recording", {{"recordingId", "rec2"}});
  EXPECT_EQ(by_recording["id"], prep);
  // The lookup by recording gives the prep without its file list, while the lookup by job further
  // down includes files even when there are none.
  EXPECT_FALSE(by_recording.contains("files"));
  // A recording id is not accepted as a job id: rec2 is linked to a prep, yet no job has that name
  // and the reply is null.
  EXPECT_TRUE(ok("get_prep_for_job", {{"jobId", "rec2"}}).is_null());
  EXPECT_EQ(ok("get_prep_for_job", {{"jobId", "filed"}})["files"], Json::array());
}

TEST_F(MeetingPrepCommandsTest, DraftsReachTheJobAndNewerNotesSurvivePromotion) {
  // While no job has the recording's file, the text is a draft.
  ok("save_meeting_note_draft", {{"recordingId", "r1"}, {"contentMd", "first"}});
  EXPECT_EQ(ok("get_meeting_note_draft", {{"recordingId", "r1"}}), "first");
  const std::string created = lib().value("meeting_note_drafts", "created_at");

  // The job is inserted; a save arriving before the draft's promotion goes to the job's notes,
  // and the promotion keeps that newer text instead of the older draft.
  const std::string mov = (util::recordings_dir() / "r1" / "recording.mov").string();
  job("j", {{"original_path", mov}, {"status", "queued"}});
  ok("save_meeting_note_draft", {{"recordingId", "r1"}, {"contentMd", "first and more"}});
  // The unchanged creation time shows that the older draft row is still there, so the promotion
  // below really has two texts to choose between.
  EXPECT_EQ(lib().value("meeting_note_drafts", "created_at"), created);
  auto promoted =
      db_->with_lock([](db::Connection& conn) { return db::promote_draft(conn, "j", "r1"); });
  ASSERT_TRUE(promoted) << promoted.error();
  // The job's text wins over the draft, and the draft is gone after the promotion even though its
  // text was not used.
  EXPECT_EQ(ok("get_meeting_notes", {{"jobId", "j"}}), "first and more");
  EXPECT_TRUE(ok("get_meeting_note_draft", {{"recordingId", "r1"}}).is_null());

  // Without notes the draft moves over.
  ok("save_meeting_note_draft", {{"recordingId", "r2"}, {"contentMd", "draft two"}});
  // This job has no original_path. The promotion works from the two ids it is given, so the
  // recording's file plays no part here.
  job("j2");
  ASSERT_TRUE(
      db_->with_lock([](db::Connection& conn) { return db::promote_draft(conn, "j2", "r2"); }));
  EXPECT_EQ(ok("get_meeting_notes", {{"jobId", "j2"}}), "draft two");

  EXPECT_TRUE(ok("get_meeting_notes", {{"jobId", "none"}}).is_null());
  EXPECT_TRUE(error("save_meeting_notes", {{"jobId", "none"}, {"contentMd", "x"}})
                  .ends_with("FOREIGN KEY constraint failed"));

  // A single space is stored as it is, while an empty text becomes null. The generation time is
  // set even then, which gives "NULL|1" below.
  ok("save_enhanced_notes", {{"jobId", "j"}, {"contentMd", " "}});
  EXPECT_EQ(lib().value("jobs", "enhanced_notes_md", {{"id", "j"}}), " ");
  ok("save_enhanced_notes", {{"jobId", "j"}, {"contentMd", ""}});
  EXPECT_EQ(
      lib().value("jobs", "{enhanced_notes_md}|{enhanced_notes_generated_at > 0}", {{"id", "j"}}),
      "NULL|1");
  EXPECT_EQ(error("save_enhanced_notes", {{"jobId", "none"}, {"contentMd", "x"}}),
            "job not found: none");
}

TEST_F(MeetingPrepCommandsTest, ThePopUpTakesTheHeightItsPageAsksForWithinLimits) {
  EXPECT_EQ(error("set_meeting_popup_height", {{"height", 200}}), "meeting popup not found");
  // The fake shell knows the windows whose labels are in this set. Before the label is added, the
  // same command fails because the popup is not found.
  shell_->windows.insert("meeting-popup");
  // Heights within the accepted range are fitted to the popup's own limits: 50 becomes 80, 1000
  // becomes 420, 250.4 is rounded to 250 and 200 passes unchanged.
  for (double height : {50.0, 1000.0, 250.4, 200.0}) {
    ok("set_meeting_popup_height", {{"height", height}});
  }
  // A height no screen has is refused by name, and nothing is resized.
  for (double height : {1e308, -1e308, -1.0, 10001.0}) {
    EXPECT_EQ(error("set_meeting_popup_height", {{"height", height}}),
              "invalid args `height` for command `set_meeting_popup_height`: a height from 0 to "
              "10000 logical pixels")
        << height;
  }
  std::vector<std::string> sizes;
  for (const auto& call : shell_->calls()) {
    if (call.starts_with("resize")) sizes.push_back(call);
  }
  // The exact list has one resize for each of the four accepted heights, in call order, so neither
  // the call without a window nor a refused height reached the shell as a resize.
  EXPECT_EQ(sizes, (std::vector<std::string>{
                       "resize meeting-popup 380x80", "resize meeting-popup 380x420",
                       "resize meeting-popup 380x250", "resize meeting-popup 380x200"}));
}

}  // namespace
}  // namespace tolvanmere::commands
