// The vocabulary commands as the interface reaches them, against a real library file: the
// store's merge rule, listing order, edits, CSV and JSON import, and export.
#include <gtest/gtest.h>

#include <set>

#include "commands/library_fixture.hpp"
#include "db/vocabulary_store.hpp"
#include "ingest/vocabulary_csv.hpp"
#include "util/path_text.hpp"

namespace tolvanmere::commands {
namespace {

using ingest::read_vocabulary_csv;
using ingest::split_csv_line;

// Terms are planted through the store itself, which lets a test choose added_at, and the commands
// under test are then called by name. Stored columns are read back with lib(), past the code being
// tested.
class VocabularyCommandsTest : public tolvanmere::testing::LibraryFixture {
 protected:
  // Returns the id of the row that took the term. After a merge that is the older row's id, so
  // comparing ids tells a merge from an insert. A failure is recorded and gives 0.
  std::int64_t upsert(db::NewVocabularyTerm term, std::int64_t added_at = 100) {
    auto id = db_->with_lock(
        [&](db::Connection& conn) { return db::upsert_vocabulary_term(conn, term, added_at); });
    EXPECT_TRUE(id) << id.error();
    return id.value_or(0);
  }

  // The reply expected from either import command. It is compared whole, so an unexpected error
  // message fails a test just as a wrong count does.
  Json summary(std::uint64_t inserted, std::uint64_t merged, std::uint64_t skipped,
               std::vector<std::string> errors = {}) {
    return Json{
        {"inserted", inserted}, {"merged", merged}, {"skipped", skipped}, {"errors", errors}};
  }

  // For texts whose import should succeed as a command, even if single rows are skipped. Where the
  // whole text must be refused, the test calls invoke itself to see the error.
  Json import_csv(const std::string& csv) {
    auto reply = invoke("import_vocabulary_csv", {{"request", {{"csv", csv}}}});
    EXPECT_TRUE(reply) << reply.error();
    return reply.value_or(Json());
  }
};

TEST_F(VocabularyCommandsTest, UpsertMergesByScopeAndAsciiCaseOnly) {
  // This first row sets the term's spelling, kind and time. The upsert of "NASA" below changes
  // none of them, not even with a later added_at of 999. It only adds "Bar", since "foo" and "FOO"
  // repeat "Foo".
  auto nasa = upsert({.term = "nasa", .kind = db::TermKind::Acronym, .variants = {"Foo"}});
  EXPECT_EQ(
      upsert({.term = "NASA", .kind = db::TermKind::Jargon, .variants = {"foo", "FOO", "Bar"}},
             999),
      nasa);
  EXPECT_EQ(lib().value("vocabulary", "{term}|{kind}|{added_at}|{variants}", {{"id", nasa}}),
            "nasa|acronym|100|[\"Foo\",\"Bar\"]");
  // Only A-Z fold: accented capitals are other terms and other variants.
  auto lower = upsert({.term = "ärzte", .variants = {"é"}});
  EXPECT_NE(upsert({.term = "Ärzte"}), lower);
  // The term matches byte for byte and merges, but its variant differs from "é" by an accented
  // capital and is therefore added.
  upsert({.term = "ärzte", .variants = {"É"}});
  EXPECT_EQ(lib().value("vocabulary", "variants", {{"id", lower}}), "[\"é\",\"É\"]");
  // The same text in another scope, or another folder, is another row.
  auto folder_a =
      upsert({.term = "nasa", .scope_kind = db::VocabularyScope::Folder, .scope_id = "a"});
  auto folder_b =
      upsert({.term = "nasa", .scope_kind = db::VocabularyScope::Folder, .scope_id = "b"});
  EXPECT_NE(folder_a, nasa);
  EXPECT_NE(folder_a, folder_b);
  // A new row keeps its incoming duplicates; a damaged stored list is replaced on merge.
  auto fresh = upsert({.term = "dup", .variants = {"Foo", "foo", "FOO"}});
  EXPECT_EQ(lib().value("vocabulary", "variants", {{"id", fresh}}), "[\"Foo\",\"foo\",\"FOO\"]");
  // Written straight into the table, because the store itself writes variants as a JSON list.
  lib().update("vocabulary", {{"variants", "not json"}}, {{"id", fresh}});
  upsert({.term = "DUP", .variants = {"x"}});
  EXPECT_EQ(lib().value("vocabulary", "variants", {{"id", fresh}}), "[\"x\"]");
  // Control characters are escaped with lower-case hex, other text written as UTF-8.
  auto escaped = upsert({.term = "esc", .variants = {"a\"b\\\n\x01ü"}});
  EXPECT_EQ(lib().value("vocabulary", "variants", {{"id", escaped}}),
            "[\"a\\\"b\\\\\\n\\u0001ü\"]");
}

TEST_F(VocabularyCommandsTest, ListOrdersJobFolderGlobalNewestFirstAndFiltersByScope) {
  // An empty object is a request without filters, and an empty library answers with an empty list,
  // not an error.
  EXPECT_EQ(invoke("list_vocabulary", {{"request", Json::object()}}), Json::array());
  upsert({.term = "g_old"}, 1);
  upsert({.term = "g_new"}, 5);
  upsert({.term = "job", .scope_kind = db::VocabularyScope::Job, .scope_id = "j1"}, 1);
  upsert({.term = "fold", .scope_kind = db::VocabularyScope::Folder, .scope_id = "f1"}, 9);
  // A row with values the store's own types cannot express, inserted past the store to see how the
  // listing reads it.
  lib().insert("vocabulary", {{"term", "odd"},
                              {"kind", "weird"},
                              {"scope_kind", "planet"},
                              {"variants", "x"},
                              {"added_at", 3}});
  // An empty array is accepted as a request without filters too.
  auto all = invoke("list_vocabulary", {{"request", Json::array()}});
  ASSERT_TRUE(all) << all.error();
  std::vector<std::string> order;
  for (const auto& row : *all) order.push_back(row["term"]);
  // Scope comes before time: "job" leads although its added_at of 1 ties for the oldest. The row
  // with the unknown scope sorts among the global ones by time, 3 between 5 and 1.
  EXPECT_EQ(order, (std::vector<std::string>{"job", "fold", "g_new", "odd", "g_old"}));
  // Unknown stored values do not fail the listing. The kind reads as jargon, the scope as job and
  // the unreadable variants as an empty list. The scope shown is therefore not the one the row was
  // sorted by.
  const Json& odd = (*all)[3];
  EXPECT_EQ(odd["kind"], "jargon");
  EXPECT_EQ(odd["scope_kind"], "job");
  EXPECT_EQ(odd["variants"], Json::array());
  EXPECT_EQ(odd["scope_id"], nullptr);
  // Pins the key order and the nulls of a listed row. The id is 3 because this term was the third
  // one inserted.
  EXPECT_EQ(
      all->at(0).dump(),
      R"({"id":3,"term":"job","kind":"jargon","scope_kind":"job","scope_id":"j1","variants":[],"added_at":1,"added_from_job_id":null})");

  auto folder =
      invoke("list_vocabulary", {{"request", {{"scope_kind", "folder"}, {"scope_id", "f1"}}}});
  ASSERT_TRUE(folder);
  ASSERT_EQ(folder->size(), 1u);
  // Scope names are matched with their case, and an unknown one is an error here, not an empty
  // result.
  EXPECT_EQ(invoke("list_vocabulary", {{"request", {{"scope_kind", "Global"}}}}),
            fail(ErrorCode::invalid_args, "unknown scope_kind: Global"));
}

TEST_F(VocabularyCommandsTest, UpdatesApplyInOrderAndRefuseCollisionsAndDeadScopes) {
  auto a = upsert({.term = "Alpha"});
  auto b = upsert({.term = "Beta"});
  auto id = [](std::int64_t n) { return Json(n); };
  // A term may change its own case, since the only row it matches is itself. Unlike a merge, an
  // edit stores the variants exactly as given, with the repeat and the empty one.
  EXPECT_EQ(invoke("update_vocabulary_term",
                   {{"request", {{"id", id(a)}, {"term", "ALPHA"}, {"variants", {"x", "x", ""}}}}}),
            Json(nullptr));
  EXPECT_EQ(lib().value("vocabulary", "{term}{variants}", {{"id", a}}), "ALPHA[\"x\",\"x\",\"\"]");
  auto clash = invoke("update_vocabulary_term",
                      {{"request", {{"id", id(b)}, {"term", "alpha"}, {"variants", {"y"}}}}});
  ASSERT_FALSE(clash);
  EXPECT_TRUE(clash.error().text().starts_with("update vocab term: ")) << clash.error();
  // The refused rename also leaves the variants alone: "y" came in the same request and is not
  // stored.
  EXPECT_EQ(lib().value("vocabulary", "{term}{variants}", {{"id", b}}), "Beta[]");
  // Scope changes must leave the term reachable by a job.
  EXPECT_EQ(invoke("update_vocabulary_term", {{"request", {{"id", id(b)}, {"scope_kind", "job"}}}}),
            fail(ErrorCode::invalid_args, "scope_kind 'job' requires scope_id"));
  EXPECT_EQ(invoke("update_vocabulary_term",
                   {{"request", {{"id", id(b)}, {"scope_kind", "global"}, {"scope_id", "j"}}}}),
            fail(ErrorCode::invalid_args, "scope_kind 'global' takes no scope_id"));
  // The new term is valid but the scope is not, so the request must fail without storing "Gamma".
  // The next check reads the old term back.
  EXPECT_EQ(invoke("update_vocabulary_term",
                   {{"request", {{"id", id(b)}, {"term", "Gamma"}, {"scope_kind", "Global"}}}}),
            fail(ErrorCode::invalid_args, "unknown scope_kind: Global"));
  EXPECT_EQ(lib().value("vocabulary", "term", {{"id", b}}), "Beta");
  // Moving to a job works when the scope and its id arrive in the same request.
  EXPECT_EQ(invoke("update_vocabulary_term",
                   {{"request", {{"id", id(b)}, {"scope_kind", "job"}, {"scope_id", "j9"}}}}),
            Json(nullptr));
  EXPECT_EQ(lib().value("vocabulary", "{scope_kind}{scope_id}", {{"id", b}}), "jobj9");
  // An id that matches no row is not an error, for an update here or for a delete below.
  EXPECT_EQ(invoke("update_vocabulary_term", {{"request", {{"id", 12345}}}}), Json(nullptr));
  EXPECT_EQ(invoke("delete_vocabulary_term", {{"id", id(a)}}), Json(nullptr));
  EXPECT_EQ(invoke("delete_vocabulary_term", {{"id", -1}}), Json(nullptr));
  // A fractional id is refused, not rounded to a row.
  EXPECT_FALSE(invoke("delete_vocabulary_term", {{"id", 1.5}}));
  // Alpha was deleted and the calls with unknown or invalid ids removed nothing, so Beta is what
  // remains.
  EXPECT_EQ(lib().count("vocabulary"), 1);
}

TEST(VocabularyCsv, SplitsQuotedCells) {
  struct Case {
    std::string line;
    std::vector<std::string> cells;
  };
  // A quote opens a quoted cell only as the cell's very first character. After other text, or even
  // after a space, it is kept as an ordinary character. Text after the closing quote joins the
  // cell, and a quote left open takes the rest of the line, commas included.
  for (const Case& c : std::vector<Case>{
           {"", {""}},
           {"a,,b,", {"a", "", "b", ""}},
           {R"("x, ""y""",z)", {"x, \"y\"", "z"}},
           {R"("ab"cd,e)", {"abcd", "e"}},
           {R"(a"b,c)", {"a\"b", "c"}},
           {R"( "q",r)", {" \"q\"", "r"}},
           {R"("open,end)", {"open,end"}},
       }) {
    EXPECT_EQ(split_csv_line(c.line), c.cells) << c.line;
  }
}

TEST(VocabularyCsv, StructuralFaultsFailTheWholeText) {
  struct Case {
    std::string csv;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"", "empty CSV"},
           {"\n", "CSV missing 'term' column"},
           {"\xEF\xBB\xBFterm,kind,scope_kind", "CSV missing 'term' column"},
           {"term,scope_kind", "CSV missing 'kind' column"},
           {"term,kind", "CSV missing 'scope_kind' column"},
           {"term,kind,scope_kind\na,jargon,global\n\nb", "CSV row 4: missing kind"},
           {"kind,term,scope_kind\njargon", "CSV row 2: missing term"},
           {"term,kind,scope_kind\nb,jargon", "CSV row 2: missing scope_kind"},
       }) {
    auto rows = read_vocabulary_csv(c.csv);
    ASSERT_FALSE(rows) << c.csv;
    EXPECT_EQ(rows.error().text(), c.error);
  }
  // Header names ignore case and outer spaces, and cells are trimmed. The last line has blank
  // cells and no scope_kind, yet it is passed over without an error.
  auto rows = read_vocabulary_csv(
      " Term , KIND,Scope_Kind,variants,scope_id\r\n"
      "  x , Acronym ,folder, a ; ;b ;,  \r\n"
      " ,\n");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  // The reader keeps the kind as spelled. Whether it is a known kind is decided by the import,
  // which refuses this capitalised form.
  EXPECT_EQ((*rows)[0].kind, "Acronym");
  EXPECT_EQ((*rows)[0].variants, (std::vector<std::string>{"a", "b"}));
  // A cell of spaces counts as no scope id, not as an empty one.
  EXPECT_FALSE((*rows)[0].scope_id);
}

TEST_F(VocabularyCommandsTest, CsvImportCountsInsertedMergedAndSkippedRows) {
  EXPECT_EQ(import_csv("term,kind,scope_kind\n"), summary(0, 0, 0));
  auto reply = import_csv(
      "term,kind,scope_kind,scope_id,variants\n"
      "Acme,proper_noun,global,,acmee;akme\n"
      "ACME,jargon,global,,Akme\n"
      "Bolt,Acronym,global\n"
      "Fix,typo,job,j1,fx\n"
      "Dir,jargon,folder,,\n"
      "Where,jargon,planet\n"
      "Spot,jargon,global,stray\n");
  // These row numbers count data rows from 0, unlike those of the structural errors: Acme is 0,
  // ACME 1 and Bolt 2. Acme, Fix and Spot are inserted, ACME merges, and the three bad rows are
  // skipped without stopping the others.
  EXPECT_EQ(reply, summary(3, 1, 3,
                           {"row 2: unknown kind 'Acronym'",
                            "row 4: scope_kind 'folder' requires scope_id",
                            "row 5: unknown scope_kind 'planet'"}));
  EXPECT_EQ(lib().value("vocabulary", "variants", {{"term", "Acme"}}), "[\"acmee\",\"akme\"]");
  // The CSV may say "typo", but the stored kind has the longer name.
  EXPECT_EQ(lib().value("vocabulary", "kind", {{"term", "Fix"}}), "typo_correction");
  // A global term is stored without a scope id, so that every job sees it.
  EXPECT_EQ(lib().value("vocabulary", "scope_id", {{"term", "Spot"}}), "NULL");
  const auto added = lib().rows("vocabulary", "added_at");
  // All rows of one import carry the same time.
  EXPECT_EQ(std::set<std::string>(added.begin(), added.end()).size(), 1u);
  // A second import of the same rows merges every stored one.
  auto again = import_csv("term,kind,scope_kind\nacme,jargon,global\nFix,jargon,job\n");
  // "acme" finds the stored "Acme". Fix is skipped because this text has no scope_id column, so
  // its job scope lacks an id.
  EXPECT_EQ(again, summary(0, 1, 1, {"row 1: scope_kind 'job' requires scope_id"}));
  // A missing column fails the command itself, where a bad row would only be counted in the
  // summary.
  EXPECT_EQ(invoke("import_vocabulary_csv", {{"request", {{"csv", "term,kind\n"}}}}),
            fail(ErrorCode::invalid_args, "CSV missing 'scope_kind' column"));
}

// A document dropped on the vocabulary with a Latin-1 name comes as its file address and is
// read from its own bytes.
TEST_F(VocabularyCommandsTest, ADroppedDocumentNamedInLatin1IsReadFromItsAddress) {
  testing::TempDir dir;
  // The byte F8 followed by "t" is not valid UTF-8, so the name cannot be put into a JSON string
  // as it stands and goes through path_as_text.
  const std::filesystem::path document = dir / "m\xF8te.md";
  testing::write_file(document, "# Agenda\n\nThe ZRTP liaison meets Halvorsen about ZRTP.\n");
  auto read = invoke("extract_vocabulary_candidates",
                     {{"path", util::path_as_text(document.native())}, {"language", nullptr}});
  ASSERT_TRUE(read) << read.error();
  // The quotes are part of the search, so the term has to appear as a complete JSON string.
  EXPECT_NE((*read)["candidates"].dump().find("\"ZRTP\""), std::string::npos) << read->dump();
}

TEST_F(VocabularyCommandsTest, ExportWritesTheDocumentToTheChosenPath) {
  upsert({.term = "Zeta", .kind = db::TermKind::Acronym, .variants = {"zed"}}, 7);
  testing::TempDir out;
  const std::string path = (out / "terms.json").string();
  auto exported = invoke("export_vocabulary", {{"path", path}});
  ASSERT_TRUE(exported) << exported.error();
  // The reply holds the same document as the file.
  EXPECT_EQ(Json::parse(testing::read_file(path)), *exported);
  // A file chosen in a folder with a Latin-1 name comes as its address and is written at its
  // own bytes.
  const auto latin1 = out / "m\xF8te";
  std::filesystem::create_directories(latin1);
  auto into_latin1 =
      invoke("export_vocabulary", {{"path", util::path_as_text((latin1 / "terms.json").native())}});
  ASSERT_TRUE(into_latin1) << into_latin1.error();
  EXPECT_EQ(Json::parse(testing::read_file(latin1 / "terms.json")), *into_latin1);
  const std::string missing = (out / "absent" / "terms.json").string();
  auto failed = invoke("export_vocabulary", {{"path", missing}});
  ASSERT_FALSE(failed);
  // The export does not create the missing folder. The temporary file it writes first cannot be
  // made there, and only the start of the message is compared, as the rest depends on the folder.
  EXPECT_TRUE(failed.error().text().starts_with("create temp file in ")) << failed.error();
}

TEST_F(VocabularyCommandsTest, ExportImportsBackIntoAnEmptyAndAnUnchangedLibrary) {
  // Without a path the document is only returned.
  EXPECT_EQ(invoke("export_vocabulary", Json::object()),
            (Json{{"version", 1}, {"rows", Json::array()}}));
  upsert({.term = "Zeta", .kind = db::TermKind::Acronym, .variants = {"zed"}}, 7);
  upsert({.term = "Local", .scope_kind = db::VocabularyScope::Folder, .scope_id = "f"}, 8);
  auto exported = invoke("export_vocabulary", Json::object());
  ASSERT_TRUE(exported) << exported.error();
  ASSERT_EQ((*exported)["rows"].size(), 2u);
  // An exported document is itself a valid import request. Against the library it came from, both
  // rows merge and nothing is added.
  EXPECT_EQ(invoke("import_vocabulary", {{"request", *exported}}), summary(0, 2, 0));

  lib().erase("vocabulary");
  EXPECT_EQ(invoke("import_vocabulary", {{"request", *exported}}), summary(2, 0, 0));
  // The imported rows get a new time, not the exported one: they were planted at 7 and 8, and
  // added_at > 100 is now true for both.
  EXPECT_EQ(lib().rows("vocabulary",
                       "{term}|{kind}|{scope_kind}|{scope_id}|{variants}|{added_from_job_id}|"
                       "{added_at > 100}",
                       {}, "term"),
            (std::vector<std::string>{"Local|jargon|folder|f|[]|NULL|1",
                                      "Zeta|acronym|global|NULL|[\"zed\"]|NULL|1"}));

  // Array rows of three to five values; null variants and six values refuse the whole request.
  EXPECT_EQ(
      invoke("import_vocabulary",
             {{"request", {{"rows", {{"", "jargon", "global"}, {"t", "Jargon", "global"}}}}}}),
      summary(1, 0, 1, {"row 1: unknown kind 'Jargon'"}));
  // A value of the wrong type fails the request as a whole and gives no summary, whereas the
  // unknown kind above only cost its own row.
  EXPECT_FALSE(invoke("import_vocabulary", {{"request",
                                             {{"rows",
                                               {{{"term", "t"},
                                                 {"kind", "jargon"},
                                                 {"scope_kind", "global"},
                                                 {"variants", nullptr}}}}}}}));
  EXPECT_FALSE(
      invoke("import_vocabulary",
             {{"request", {{"rows", {{"t", "jargon", "global", nullptr, Json::array(), 1}}}}}}));
  // No rows is a valid request with zero counts, and the version that an export carries is not
  // required.
  EXPECT_EQ(invoke("import_vocabulary", {{"request", {{"rows", Json::array()}}}}),
            summary(0, 0, 0));
}

}  // namespace
}  // namespace tolvanmere::commands
