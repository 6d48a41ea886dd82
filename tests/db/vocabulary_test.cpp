/*
 * Checks which vocabulary rows a job sees, in which order, and how stored texts turn into typed
 * values. Rows are inserted as plain SQL through the fixture's connection, so a test can set
 * timestamps, scope texts and kinds exactly, and are then read back through vocabulary_for_job or
 * list_for_scope. The scope lists are compared as ordered sequences, so a wrong order fails just
 * as a missing term does. The parsers and the JSON writer are also tested alone, without a
 * database.
 */
#include <gtest/gtest.h>

#include <vector>

#include "db/row_fixture.hpp"
#include "db/vocabulary.hpp"

namespace tolvanmere::db {
namespace {

using testing::LibraryTest;

class VocabularyTest : public LibraryTest {
 protected:
  // scope_id_sql is pasted in as an SQL expression, so callers bring their own quotes: 'J1' for a
  // text, '' for an empty text, NULL for no id. The other texts are quoted here and must not hold
  // a single quote themselves.
  void add_term(const std::string& term, const std::string& scope_kind,
                const std::string& scope_id_sql, int64_t added_at,
                const std::string& kind = "jargon", const std::string& variants = "[]") {
    exec(
        "INSERT INTO vocabulary (term, kind, scope_kind, scope_id, variants, added_at) "
        "VALUES ('" +
        term + "', '" + kind + "', '" + scope_kind + "', " + scope_id_sql + ", '" + variants +
        "', " + std::to_string(added_at) + ")");
  }

  // Keeps the order of the list, so one comparison covers both membership and sorting.
  static std::vector<std::string> terms_of(const std::vector<VocabularyTerm>& list) {
    std::vector<std::string> terms;
    for (const auto& entry : list) terms.push_back(entry.term);
    return terms;
  }

  // A job J1 in folder F1, terms in every scope, and terms of other scopes that must stay out.
  void seed_scopes() {
    insert_folder("F1", "Projects");
    insert_folder("F2", "Other");
    insert_job("J1", "F1");
    insert_job("J2", "F2");
    // Each pair goes in oldest first, so a listing in plain insertion order would come out wrong.
    add_term("job old", "job", "'J1'", 100);
    add_term("job new", "job", "'J1'", 300);
    add_term("folder term", "folder", "'F1'", 200);
    add_term("global old", "global", "NULL", 50);
    // Newer than both J1 terms, so a sort by time across all scopes would wrongly put it first.
    add_term("global new", "global", "NULL", 400);
    // The three rows at 500 are the newest of all, so one that leaked into a list would stand at
    // the head of its group.
    add_term("other job", "job", "'J2'", 500);
    add_term("other folder", "folder", "'F2'", 500);
    // A NULL id must not match the missing folder of an unfiled job, nor count as a term of F1.
    add_term("folder without id", "folder", "NULL", 500);
  }
};

// Time orders terms only inside a scope: job 300, 100, then folder 200, then global 400, 50.
TEST_F(VocabularyTest, JobVocabularyJoinsJobThenFolderThenGlobalNewestFirst) {
  seed_scopes();
  auto list = vocabulary_for_job(conn_, "J1", std::string("F1"));
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(terms_of(*list), (std::vector<std::string>{"job new", "job old", "folder term",
                                                       "global new", "global old"}));
  EXPECT_EQ((*list)[2].scope_kind, VocabularyScope::Folder);
  EXPECT_EQ((*list)[2].scope_id, "F1");
  EXPECT_EQ((*list)[3].scope_kind, VocabularyScope::Global);
  EXPECT_EQ((*list)[3].scope_id, std::nullopt);
}

// Without a folder the folder group must be left out, not looked up with a null id, which could
// bring in the row stored without one.
TEST_F(VocabularyTest, UnfiledJobGetsNoFolderTermsAtAll) {
  seed_scopes();
  auto list = vocabulary_for_job(conn_, "J1", std::nullopt);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(terms_of(*list),
            (std::vector<std::string>{"job new", "job old", "global new", "global old"}));
}

// Whole entries are compared here, not just their terms, so the global part of a job's list must
// carry the same fields as the direct global listing.
TEST_F(VocabularyTest, EmptyJobAndFolderScopesGiveExactlyTheGlobalList) {
  seed_scopes();
  insert_folder("F3", "Empty");
  insert_job("J3", "F3");
  auto list = vocabulary_for_job(conn_, "J3", std::string("F3"));
  auto global = list_for_scope(conn_, VocabularyScope::Global, std::nullopt);
  ASSERT_TRUE(list && global);
  EXPECT_EQ(*list, *global);
}

// Terms that differ only in case are not merged. The global row is newer, 100 against 50, yet
// comes second, because scope ranks before time.
TEST_F(VocabularyTest, SameTermInTwoScopesIsListedOncePerScopeNarrowestFirst) {
  insert_job("J1");
  add_term("Kubernetes", "global", "NULL", 100);
  add_term("kubernetes", "job", "'J1'", 50);
  auto list = vocabulary_for_job(conn_, "J1", std::nullopt);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].term, "kubernetes");
  EXPECT_EQ((*list)[0].scope_kind, VocabularyScope::Job);
  EXPECT_EQ((*list)[1].term, "Kubernetes");
  EXPECT_EQ((*list)[1].scope_kind, VocabularyScope::Global);
}

// "Global" and "global " are other texts and stay out. An empty id is matched like NULL but still
// read back as an empty string, so the two remain distinguishable to the caller.
TEST_F(VocabularyTest, GlobalListingMatchesScopeTextExactlyAndEmptyIdAsNull) {
  add_term("upper", "Global", "NULL", 1);
  add_term("padded", "global ", "NULL", 2);
  add_term("empty id", "global", "''", 3);
  add_term("null id", "global", "NULL", 4);
  auto list = list_for_scope(conn_, VocabularyScope::Global, std::nullopt);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(terms_of(*list), (std::vector<std::string>{"null id", "empty id"}));
  EXPECT_EQ((*list)[1].scope_id, std::optional<std::string>(""));
}

// With equal added_at the id decides. The row inserted later has the larger id and comes first,
// which keeps the order the same from call to call.
TEST_F(VocabularyTest, SameMillisecondPutsLargerIdFirst) {
  insert_job("J1");
  add_term("first", "job", "'J1'", 700);
  add_term("second", "job", "'J1'", 700);
  auto list = list_for_scope(conn_, VocabularyScope::Job, std::string("J1"));
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(terms_of(*list), (std::vector<std::string>{"second", "first"}));
  EXPECT_GT((*list)[0].id, (*list)[1].id);
}

// A kind that is not recognised reads as Jargon instead of failing the listing. Matching is exact,
// so a capital letter or a space at either end is enough to fall back, while "typo" is accepted as
// a second spelling.
TEST_F(VocabularyTest, StoredKindsReadLenientlyAndVariantsComeFromTheColumn) {
  struct Case {
    std::string stored;
    TermKind read_as;
  };
  const std::vector<Case> cases = {{"proper_noun", TermKind::ProperNoun},
                                   {"jargon", TermKind::Jargon},
                                   {"acronym", TermKind::Acronym},
                                   {"typo_correction", TermKind::TypoCorrection},
                                   {"typo", TermKind::TypoCorrection},
                                   {"Acronym", TermKind::Jargon},
                                   {" acronym", TermKind::Jargon},
                                   {"acronym ", TermKind::Jargon},
                                   {"", TermKind::Jargon},
                                   {"person", TermKind::Jargon}};
  for (size_t i = 0; i < cases.size(); ++i) {
    // added_at falls by one per case, 1000, 999, 998 and so on, so the newest-first listing
    // returns the rows in the order of the table and index i pairs each row with its case.
    add_term("term" + std::to_string(i), "global", "NULL", 1000 - static_cast<int64_t>(i),
             cases[i].stored, R"(["a","b"])");
  }
  auto list = list_for_scope(conn_, VocabularyScope::Global, std::nullopt);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ((*list)[i].kind, cases[i].read_as) << "'" << cases[i].stored << "'";
    EXPECT_EQ((*list)[i].variants, (std::vector<std::string>{"a", "b"}));
  }
}

// Here an unknown text gives nullopt. The fallback to Jargon belongs to the reading of rows, not
// to this parser.
TEST(TermKindTest, ParsesOnlyTheExactTexts) {
  EXPECT_EQ(parse_term_kind("typo"), TermKind::TypoCorrection);
  EXPECT_EQ(parse_term_kind("proper_noun"), TermKind::ProperNoun);
  for (const char* text : {"", "Jargon", "jargon ", "TYPO", "proper noun"}) {
    EXPECT_EQ(parse_term_kind(text), std::nullopt) << "'" << text << "'";
  }
}

// Unlike parse_term_kind this has no failure result: a text other than the two exact ones becomes
// Job, the empty string included.
TEST(ScopeTextTest, OnlyExactGlobalAndFolderAreThoseScopes) {
  EXPECT_EQ(scope_from_text("global"), VocabularyScope::Global);
  EXPECT_EQ(scope_from_text("folder"), VocabularyScope::Folder);
  for (const char* text : {"job", "Global", "FOLDER", "", "folder "}) {
    EXPECT_EQ(scope_from_text(text), VocabularyScope::Job) << "'" << text << "'";
  }
}

// The whole text must be one JSON array holding nothing but strings. One bad element drops the
// entire list, so ["a",1] gives no variants rather than "a" alone. White space around the array is
// accepted, but a byte order mark or further text after it is not.
TEST(VariantsTest, OnlyOneArrayOfStringsCounts) {
  struct Case {
    std::string text;
    std::vector<std::string> variants;
  };
  const std::vector<Case> cases = {
      {"[]", {}},
      {"null", {}},
      {"[1,2]", {}},
      {R"(["a",1])", {}},
      {"not json", {}},
      {"", {}},
      {R"({"a":"b"})", {}},
      {R"("a")", {}},
      {R"(["a","b"] x)", {}},
      {R"(["a","b"]["c"])", {}},
      {"\xEF\xBB\xBF[\"a\"]", {}},
      {"[\"a\",\"b\"]\n", {"a", "b"}},
      {" \t[\"Kuber netes\"]  ", {"Kuber netes"}},
      {R"(["\u00e9"])", {"é"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_variants(c.text), c.variants) << c.text;
}

// One row that cannot be decoded fails the call, and the good row beside it is not returned as a
// partial list.
TEST_F(VocabularyTest, UndecodableRowFailsTheWholeListing) {
  insert_job("J1");
  add_term("good", "job", "'J1'", 1);
  add_term("broken", "job", "'J1'", 2);
  // A shadowing copy without NOT NULL constraints or TEXT affinity holds what the real table
  // would refuse or convert.
  for (const std::string change :
       {"added_at = 'yesterday'", "added_at = 2.5", "term = x'41'", "term = NULL", "kind = NULL",
        "variants = x'5b5d'", "term = CAST(x'c0' AS TEXT)"}) {
    SCOPED_TRACE(change);
    // SQLite looks up an unqualified table name in the temp schema before main, so the query under
    // test reads this copy without being changed.
    exec("CREATE TEMP TABLE vocabulary AS SELECT * FROM main.vocabulary");
    exec("UPDATE temp.vocabulary SET " + change + " WHERE term = 'broken'");
    auto list = vocabulary_for_job(conn_, "J1", std::nullopt);
    // Dropped in each round so that the next CREATE finds the name free and starts again from the
    // untouched rows.
    exec("DROP TABLE temp.vocabulary");
    ASSERT_FALSE(list);
    EXPECT_TRUE(list.error().text().starts_with("decode list_for_scope row: ")) << list.error();
  }
  // With the copy gone the same query reads the real table again, where both rows are still
  // intact.
  auto list = vocabulary_for_job(conn_, "J1", std::nullopt);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->size(), 2u);
}

// This one needs no shadow table: SQLite's integer affinity converts only texts that look like
// numbers, so 'yesterday' is stored as text and fails when read.
TEST_F(VocabularyTest, StoredTextInIntegerColumnFailsTheListing) {
  add_term("dated", "global", "NULL", 1);
  exec("UPDATE vocabulary SET added_at = 'yesterday'");
  auto list = list_for_scope(conn_, VocabularyScope::Global, std::nullopt);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().text().starts_with("decode list_for_scope row: ")) << list.error();
}

TEST(VocabularyJsonTest, WritesFieldsInOrderWithTexts) {
  VocabularyTerm term{.id = 7,
                      .term = "ONNX",
                      .kind = TermKind::Acronym,
                      .scope_kind = VocabularyScope::Global,
                      .scope_id = std::nullopt,
                      .variants = {"onyx"},
                      .added_at = 99,
                      .added_from_job_id = "J1"};
  // ordered_json keeps the order in which keys are added, whereas plain json would sort them by
  // name. The exact string below therefore also fixes the field order, and shows a missing
  // scope_id written as null rather than left out.
  nlohmann::ordered_json j = term;
  EXPECT_EQ(j.dump(),
            R"({"id":7,"term":"ONNX","kind":"acronym","scope_kind":"global","scope_id":null,)"
            R"("variants":["onyx"],"added_at":99,"added_from_job_id":"J1"})");
}

}  // namespace
}  // namespace tolvanmere::db
