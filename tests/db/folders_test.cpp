/*
 * Checks how stored folders become the set an assistant may look into, and how that set decides
 * whether a job is visible. Rows are read by list_folder_rows, and assistant_folder_scope combines
 * them with the sharing settings, taking in sub-folders as expand_folder_descendants does.
 * assistant_may_see_job then judges a job by its folder or, for an unfiled job, by the unfiled
 * setting and a mark in its metadata. The closure and visibility tests work on folders built in
 * memory, while the fixture's tests go through the database. Expected ids are compared in order,
 * and that order is the one of the folder list, not of the shared ids.
 */
#include <gtest/gtest.h>

#include <vector>

#include "db/folders.hpp"
#include "db/row_fixture.hpp"

namespace tolvanmere::db {
namespace {

using testing::LibraryTest;

// Times are fixed at 1 and 2 since the scope tests compare ids alone. folder("B", "A") gives id B,
// name "name B" and parent A.
Folder folder(const std::string& id, std::optional<std::string> parent = std::nullopt) {
  return Folder{id, "name " + id, std::move(parent), 1, 2};
}

// Keeps the order and any repeats, so a comparison with the result also fails on a folder listed
// twice or out of place.
std::vector<std::string> ids_of(const std::vector<Folder>& folders) {
  std::vector<std::string> ids;
  for (const auto& f : folders) ids.push_back(f.id);
  return ids;
}

// Sets just the folder and the metadata, the two things the visibility cases vary. The default
// "{}" carries no mark.
JobRow job_in(std::optional<std::string> folder_id, std::string metadata = "{}") {
  JobRow job;
  job.id = "job";
  job.folder_id = std::move(folder_id);
  job.metadata_json = std::move(metadata);
  return job;
}

class FolderRowsTest : public LibraryTest {};

TEST_F(FolderRowsTest, EmptyTableListsNothing) {
  auto folders = list_folder_rows(conn_);
  ASSERT_TRUE(folders) << folders.error();
  EXPECT_TRUE(folders->empty());
  // FolderSharing is filled in the order all folders, folder ids, unfiled. Sharing all folders
  // brings unfiled jobs along, although the last field is false here and there is no folder to
  // share.
  auto scope = assistant_folder_scope(*folders, FolderSharing{true, {}, false});
  EXPECT_TRUE(scope.folders.empty());
  EXPECT_TRUE(scope.include_unfiled);
}

TEST_F(FolderRowsTest, ListsByNameIgnoringAsciiCaseWithEveryField) {
  insert_folder("b", "beta");
  insert_folder("A", "Alpha");
  insert_folder("a", "alpha", "A");
  auto folders = list_folder_rows(conn_);
  ASSERT_TRUE(folders) << folders.error();
  ASSERT_EQ(folders->size(), 3u);
  EXPECT_EQ((*folders)[2].name, "beta");
  EXPECT_EQ((*folders)[2].parent_id, std::nullopt);
  // "Alpha" and "alpha" are equal when case is ignored, so their order is not fixed by the name.
  // The child is looked up by id in the first two places, and only "beta" has a certain position.
  auto child = (*folders)[0].id == "a" ? (*folders)[0] : (*folders)[1];
  EXPECT_EQ(child, (Folder{"a", "alpha", "A", 10, 20}));
}

TEST_F(FolderRowsTest, UndecodableRowFailsTheListing) {
  insert_folder("ok", "fine");
  insert_folder("bad", "broken");
  // The text 'never' cannot become a number, so SQLite keeps it as TEXT even in an integer column
  // and the decoder meets a wrong type. The good row does not rescue the listing: one bad row
  // fails it as a whole.
  exec("UPDATE folders SET created_at = 'never' WHERE id = 'bad'");
  auto folders = list_folder_rows(conn_);
  ASSERT_FALSE(folders);
  EXPECT_TRUE(folders.error().text().starts_with("decode folder row: ")) << folders.error();
}

TEST_F(FolderRowsTest, StoredParentCycleEndsAndSharingOneSharesBoth) {
  insert_folder("A", "a");
  insert_folder("B", "b", "A");
  insert_folder("C", "c");
  // B was inserted with A as its parent, so A has to exist first and the loop can be closed only
  // by an update. The walk from A goes to B and back to A, and must stop there with each listed
  // once. C has no link to the loop and stays out.
  exec("UPDATE folders SET parent_id = 'B' WHERE id = 'A'");
  auto folders = list_folder_rows(conn_);
  ASSERT_TRUE(folders) << folders.error();
  auto scope = assistant_folder_scope(*folders, FolderSharing{false, {"A"}, false});
  EXPECT_EQ(ids_of(scope.folders), (std::vector<std::string>{"A", "B"}));
}

TEST(FolderJsonTest, WritesFieldsInOrderWithNullParent) {
  nlohmann::ordered_json root = Folder{"f1", "Root", std::nullopt, 5, 6};
  nlohmann::ordered_json child = Folder{"f2", "Child", "f1", 7, 8};
  // The dump is compared as text, so this fixes the key order as well as the values, and a root
  // folder writes parent_id as null instead of leaving the key out.
  EXPECT_EQ(root.dump(),
            R"({"id":"f1","name":"Root","parent_id":null,"created_at":5,"updated_at":6})");
  EXPECT_EQ(child.dump(),
            R"({"id":"f2","name":"Child","parent_id":"f1","created_at":7,"updated_at":8})");
}

// expected follows the order of folders, not of seeds: for folders C, B, A, S and seed A the
// result is C, B, A.
struct DescendantCase {
  std::string name;
  std::vector<Folder> folders;
  std::vector<std::string> seeds;
  std::vector<std::string> expected;
};

// Listed child-first so that only later passes reach the grandchildren.
std::vector<Folder> chain_listed_deepest_first(int depth) {
  // A depth of 3 gives n2 under n1, n1 under n0, then n0 without a parent. The loop counts down
  // with a signed int, so it can pass zero and end.
  std::vector<Folder> chain;
  for (int level = depth - 1; level >= 0; --level) {
    chain.push_back(
        folder("n" + std::to_string(level),
               level == 0 ? std::nullopt : std::optional("n" + std::to_string(level - 1))));
  }
  return chain;
}

// Seeds that name no folder add nothing, and the seeds A1, A, A1 still give A, A1, A2 once each.
// The loops, including a folder that is its own parent, check that the closure ends, whether or
// not the seed leads into them.
TEST(DescendantsTest, ClosureOverTheList) {
  const std::vector<DescendantCase> cases = {
      {"no seeds", {folder("A"), folder("B", "A")}, {}, {}},
      {"unknown seed", {folder("A"), folder("B", "A")}, {"gone"}, {}},
      {"child listed before parent, with grandchild",
       {folder("C", "B"), folder("B", "A"), folder("A"), folder("S")},
       {"A"},
       {"C", "B", "A"}},
      {"sibling stays out",
       {folder("A"), folder("A1", "A"), folder("S"), folder("S1", "S")},
       {"A"},
       {"A", "A1"}},
      {"duplicate and nested seeds list each folder once",
       {folder("A"), folder("A1", "A"), folder("A2", "A1")},
       {"A1", "A", "A1"},
       {"A", "A1", "A2"}},
      {"cycle reached from a seed", {folder("A", "B"), folder("B", "A")}, {"A"}, {"A", "B"}},
      {"cycle not reached from the seed",
       {folder("X", "Y"), folder("Y", "X"), folder("R")},
       {"R"},
       {"R"}},
      {"self parent", {folder("A", "A"), folder("B", "A")}, {"A"}, {"A", "B"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids_of(expand_folder_descendants(c.folders, c.seeds)), c.expected) << c.name;
  }
}

TEST(DescendantsTest, DeepChainListedDeepestFirstIsClosedCompletely) {
  // Listed this way, a single front-to-back pass meets each child before its parent is known to be
  // included, so a closure that stopped after a few passes would come back short.
  auto chain = chain_listed_deepest_first(400);
  auto below = expand_folder_descendants(chain, {"n0"});
  EXPECT_EQ(below.size(), 400u);
  auto from_middle = expand_folder_descendants(chain, {"n200"});
  // From n200 the closure holds n200 to n399, which is 200 folders. The seed is the shallowest of
  // them, so in a deepest-first list it comes last.
  EXPECT_EQ(from_middle.size(), 200u);
  EXPECT_EQ(from_middle.back().id, "n200");
}

// One chain of three, Shared over Sub over Deep, and an unrelated root. Sibling is there to show
// when a scope has grown too wide.
const std::vector<Folder> TREE = {folder("Shared"), folder("Sub", "Shared"), folder("Deep", "Sub"),
                                  folder("Sibling")};

TEST(FolderScopeTest, BuildsFromTheSharingSettings) {
  struct Case {
    std::string name;
    FolderSharing sharing;
    std::vector<std::string> folders;
    bool include_unfiled;
  };
  // Each sharing value reads all folders, ids, unfiled. Overlapping ids such as Sub, Shared, Sub
  // collapse to one entry per folder in tree order, and an id whose folder is gone is passed over
  // without an error.
  const std::vector<Case> cases = {
      {"all folders also shares unfiled",
       {true, {}, false},
       {"Shared", "Sub", "Deep", "Sibling"},
       true},
      {"nothing shared", {false, {}, false}, {}, false},
      {"folder brings its subtree", {false, {"Shared"}, true}, {"Shared", "Sub", "Deep"}, true},
      {"deleted folder id is ignored", {false, {"gone", "Sibling"}, false}, {"Sibling"}, false},
      {"folder and its sub-folder list each once",
       {false, {"Sub", "Shared", "Sub"}, false},
       {"Shared", "Sub", "Deep"},
       false},
  };
  for (const auto& c : cases) {
    auto scope = assistant_folder_scope(TREE, c.sharing);
    EXPECT_EQ(ids_of(scope.folders), c.folders) << c.name;
    EXPECT_EQ(scope.include_unfiled, c.include_unfiled) << c.name;
  }
}

// The settings record is taken as it is, through its three sharing fields.
struct AccessLike {
  // The extra field and the different field order mean this record can be used only by field name,
  // not as a FolderSharing.
  bool enabled = false;
  std::vector<std::string> folder_ids;
  bool all_folders = false;
  bool unfiled = false;
};

TEST(FolderScopeTest, TakesTheAccessSettingsRecord) {
  // enabled stays false here and Sub is shared all the same, so the scope does not look at that
  // switch. A caller has to check it separately.
  auto scope = assistant_folder_scope(TREE, AccessLike{.folder_ids = {"Sub"}, .unfiled = true});
  EXPECT_EQ(ids_of(scope.folders), (std::vector<std::string>{"Sub", "Deep"}));
  EXPECT_TRUE(scope.include_unfiled);
}

TEST(MaySeeJobTest, FolderScopeAndAssistantMark) {
  auto shared = assistant_folder_scope(TREE, FolderSharing{false, {"Shared"}, false});
  auto with_unfiled = assistant_folder_scope(TREE, FolderSharing{false, {}, true});
  auto nothing_shared = assistant_folder_scope(TREE, FolderSharing{false, {}, false});
  struct Case {
    std::string name;
    // A reference, so the three scopes above have to outlive the case list. It saves a copy of the
    // scope per case.
    const AssistantFolderScope& scope;
    JobRow job;
    bool visible;
  };
  // A filed job is judged by its folder alone, so the mark does not help a job in Sibling. For an
  // unfiled job the mark counts when the metadata as a whole is one JSON object with a string
  // under made_by_assistant at its top level. Even an empty string passes, whereas true, null, a
  // nested mark or trailing text do not. When unfiled jobs are shared, the metadata does not
  // matter, which is why "not json" is still visible there.
  const std::vector<Case> cases = {
      {"job in shared folder", shared, job_in("Shared"), true},
      {"job in sub-folder of shared folder", shared, job_in("Deep"), true},
      {"job in sibling folder", shared, job_in("Sibling"), false},
      {"job in deleted folder", shared, job_in("gone"), false},
      {"folder id compared byte for byte", shared, job_in("shared"), false},
      {"filed job outside scope despite mark", shared,
       job_in("Sibling", R"({"made_by_assistant":"claude"})"), false},
      {"unfiled job when unfiled shared", with_unfiled, job_in(std::nullopt, "not json"), true},
      {"unfiled job not shared", shared, job_in(std::nullopt), false},
      {"unfiled job made by an assistant", shared,
       job_in(std::nullopt, R"( {"other":1,"made_by_assistant":"claude"} )"), true},
      {"unfiled job made by another assistant is seen too", shared,
       job_in(std::nullopt, R"({"made_by_assistant":"cursor"})"), true},
      {"mark holding an empty name", nothing_shared,
       job_in(std::nullopt, R"({"made_by_assistant":""})"), true},
      {"mark holding true", nothing_shared, job_in(std::nullopt, R"({"made_by_assistant":true})"),
       false},
      {"mark holding null", nothing_shared, job_in(std::nullopt, R"({"made_by_assistant":null})"),
       false},
      {"mark nested in a list", nothing_shared,
       job_in(std::nullopt, R"([{"made_by_assistant":"x"}])"), false},
      {"empty metadata", nothing_shared, job_in(std::nullopt, ""), false},
      {"metadata not JSON", nothing_shared, job_in(std::nullopt, "made_by_assistant"), false},
      {"metadata with trailing text", nothing_shared,
       job_in(std::nullopt, R"({"made_by_assistant":"x"} x)"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(assistant_may_see_job(c.scope, c.job), c.visible) << c.name;
}

}  // namespace
}  // namespace tolvanmere::db
