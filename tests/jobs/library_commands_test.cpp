// The library's folder commands and job renames as the interface reaches them: by name through
// the command table, against a real library file.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "commands/library_fixture.hpp"
#include "db/db_state.hpp"
#include "db/library.hpp"

namespace tolvanmere::commands {
namespace {

using tolvanmere::testing::ScopedEnv;
using tolvanmere::testing::TempDir;

// A row of a bulk reply that failed, as the reply writes it.
Json failed_row(const std::string& id, const std::string& text, const std::string& code) {
  // The code is a word such as not_found, and the text differs by command for the same cause: a
  // bulk move says "job not found", while a bulk rename adds the id, as in "job not found: nope".
  return {{"id", id}, {"text", text}, {"code", code}};
}

// Seeds folders and jobs whose timestamps are small fixed numbers, so a test can tell a row that a
// command wrote from one it left alone by comparing updated_at with the seeded value.
class LibraryCommandsTest : public tolvanmere::testing::LibraryFixture {
 protected:
  // An empty parent is stored as NULL, which makes the folder a root. The updated_at of 20 is the
  // baseline that the rename and move tests compare against, so changing it here breaks their
  // checks.
  void folder(const std::string& id, const std::string& name, const std::string& parent = "") {
    lib().folder(id, name,
                 {{"parent_id", parent.empty() ? db::Value(nullptr) : db::Value(parent)},
                  {"created_at", 10},
                  {"updated_at", 20}});
  }

  // An empty folder leaves the job unfiled, with a NULL folder_id. The timestamps are left to
  // finished_job, and the tests below count on an untouched job having an updated_at of 2.
  void job(const std::string& id, const std::string& name, const std::string& folder = "") {
    lib().finished_job(
        id,
        {{"name", name}, {"folder_id", folder.empty() ? db::Value(nullptr) : db::Value(folder)}});
  }

  std::string parent_of(const std::string& id) {
    // The value comes back as text, with SQL NULL spelled "NULL", so a root folder compares equal
    // to that word.
    return lib().value("folders", "parent_id", {{"id", id}});
  }
};

TEST_F(LibraryCommandsTest, CreateFolderStoresTheTrimmedNameUnderAnExistingParent) {
  folder("root", "Root");
  struct Case {
    const char* what;
    Json request;
    // Only the outer whitespace goes, Unicode spaces included: the double space inside "Deep
    // inner" has to survive.
    std::string stored;  // "name|parent_id" of the new row
  } cases[] = {
      {"ascii spaces", {{"name", "  Notes \t"}}, "Notes|NULL"},
      {"unicode spaces, inner kept",
       {{"name", "\u00a0\u3000 Deep  inner\u2003\u0085"}, {"parent_id", "root"}},
       "Deep  inner|root"},
      {"null parent", {{"name", "Top"}, {"parent_id", nullptr}}, "Top|NULL"},
      {"array form", Json::array({"Listed", "root"}), "Listed|root"},
  };
  // The third group must start with 4, the version digit, and the fourth with 8, 9, a or b, the
  // variant. Uppercase hex digits do not match.
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto& c : cases) {
    // The rows pile up from case to case, so the checks below look each one up by the id in its
    // own reply.
    auto reply = invoke("create_folder", {{"request", c.request}});
    // This has to be an ASSERT, since the lines below dereference the reply.
    ASSERT_TRUE(reply) << c.what << ": " << reply.error();
    std::vector<std::string> keys;
    // The keys are compared in the order the reply yields them. That order is not alphabetical, so
    // a reply that sorted its keys would put created_at first and fail.
    for (const auto& [key, _] : reply->items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "name", "parent_id", "created_at", "updated_at"}))
        << c.what;
    auto id = (*reply)["id"].get<std::string>();
    EXPECT_TRUE(std::regex_match(id, uuid_v4)) << c.what << ": " << id;
    // A new folder carries the same value in both stamps; two separate clock readings could
    // differ.
    EXPECT_EQ((*reply)["created_at"], (*reply)["updated_at"]) << c.what;
    EXPECT_EQ(lib().value("folders", "{name}|{parent_id}", {{"id", id}}), c.stored) << c.what;
    // The reply must describe the row as stored, trimmed name included. The name is read with get
    // because dump would put quotes around it, while the stamps dump as bare digits.
    EXPECT_EQ(lib().value("folders", "{name}|{created_at}|{updated_at}", {{"id", id}}),
              (*reply)["name"].get<std::string>() + "|" + (*reply)["created_at"].dump() + "|" +
                  (*reply)["updated_at"].dump())
        << c.what;
  }
}

TEST_F(LibraryCommandsTest, CreateFolderRefusalsInsertNothing) {
  folder("root", "Root");
  struct Case {
    const char* what;
    Json payload;
    // Ids are used exactly as given: an empty parent_id is looked up and not found instead of
    // meaning the root, and " root " does not match root.
    std::string error;
  } cases[] = {
      {"blank name",
       {{"request", {{"name", " \t\r\n\u00a0\u2028\u3000"}}}},
       "folder name cannot be empty"},
      {"missing parent",
       {{"request", {{"name", "A"}, {"parent_id", "nope"}}}},
       "parent folder not found: nope"},
      {"empty parent id",
       {{"request", {{"name", "A"}, {"parent_id", ""}}}},
       "parent folder not found: "},
      {"parent id not trimmed",
       {{"request", {{"name", "A"}, {"parent_id", " root "}}}},
       "parent folder not found:  root "},
      {"no name",
       {{"request", {{"parent_id", "root"}}}},
       "invalid args `request` for command `create_folder`: missing field `name`"},
      {"name of the wrong type",
       {{"request", {{"name", 5}}}},
       "invalid args `request` for command `create_folder`: invalid type: number, expected a "
       "string"},
      {"no request", Json::object(),
       "invalid args `request` for command `create_folder`: command create_folder missing "
       "required key request"},
  };
  // Nothing is reset between cases, because none of them may change the table.
  for (const auto& c : cases) {
    auto refused = invoke("create_folder", c.payload);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error().text(), c.error) << c.what;
  }
  // One check after the loop covers all seven refusals: a row inserted by any of them would show
  // up beside root.
  EXPECT_EQ(lib().rows("folders", "id"), std::vector<std::string>{"root"});
}

TEST_F(LibraryCommandsTest, FoldersWithTheSameNameUnderOneParentAreDistinct) {
  folder("root", "Root");
  Json request = {{"request", {{"name", "Same"}, {"parent_id", "root"}}}};
  auto first = invoke("create_folder", request);
  auto second = invoke("create_folder", request);
  // Both replies are dereferenced on the next line, so the test stops here if either call failed.
  ASSERT_TRUE(first && second);
  EXPECT_NE((*first)["id"], (*second)["id"]);
  EXPECT_EQ(lib().count("folders", {{"name", "Same"}, {"parent_id", "root"}}), 2);
}

TEST_F(LibraryCommandsTest, ListFoldersOrdersByNameWithoutRegardToCase) {
  // An empty library gives an empty array, not null and not an error.
  EXPECT_EQ(invoke("list_folders", Json::object()), Json::array());
  // The folders are inserted out of name order, and Alpha is a child of beta yet is expected ahead
  // of it: the list is flat and sorted by name, not grouped by parent.
  folder("b", "beta");
  folder("a", "Alpha", "b");
  folder("a2", "alpha2");
  auto listed = invoke("list_folders", Json::object());
  ASSERT_TRUE(listed) << listed.error();
  Json expected = Json::array();
  expected.push_back(
      {{"id", "a"}, {"name", "Alpha"}, {"parent_id", "b"}, {"created_at", 10}, {"updated_at", 20}});
  expected.push_back({{"id", "a2"},
                      {"name", "alpha2"},
                      {"parent_id", nullptr},
                      {"created_at", 10},
                      {"updated_at", 20}});
  expected.push_back({{"id", "b"},
                      {"name", "beta"},
                      {"parent_id", nullptr},
                      {"created_at", 10},
                      {"updated_at", 20}});
  // Array equality is positional, so this checks the order of the folders as well as their fields.
  EXPECT_EQ(*listed, expected);
}

TEST_F(LibraryCommandsTest, RenameFolderWritesOnlyNameAndTime) {
  folder("root", "Root");
  folder("kid", "Kid", "root");
  struct Case {
    const char* what;
    Json request;
    Result<Json> reply;
    // The cases run on the same row. The first one changes Kid to Renamed, and each later case
    // expects to find that name still there.
    std::string row;  // name|parent_id|created_at of "kid" afterwards
    // True for each accepted rename, even one that gives the folder the name it already has.
    bool refreshed;
  } cases[] = {
      {"trimmed",
       {{"folder_id", "kid"}, {"name", " Renamed\u3000"}},
       Json(nullptr),
       "Renamed|root|10",
       true},
      {"same name again",
       {{"folder_id", "kid"}, {"name", "Renamed"}},
       Json(nullptr),
       "Renamed|root|10",
       true},
      {"blank",
       {{"folder_id", "kid"}, {"name", " \t "}},
       fail(ErrorCode::invalid_args, "folder name cannot be empty"),
       "Renamed|root|10",
       false},
      {"unknown id",
       {{"folder_id", "gone"}, {"name", "X"}},
       fail(ErrorCode::not_found, "folder not found: gone"),
       "Renamed|root|10",
       false},
      {"empty id",
       {{"folder_id", ""}, {"name", "X"}},
       fail(ErrorCode::not_found, "folder not found: "),
       "Renamed|root|10",
       false},
      {"id not trimmed",
       {{"folder_id", " kid"}, {"name", "X"}},
       fail(ErrorCode::not_found, "folder not found:  kid"),
       "Renamed|root|10",
       false},
  };
  for (const auto& c : cases) {
    // With no filter this sets the time of both folders back to 20, so a later value can only come
    // from the call that follows and not from an earlier case.
    lib().update("folders", {{"updated_at", 20}});
    EXPECT_EQ(invoke("rename_folder", {{"request", c.request}}), c.reply) << c.what;
    EXPECT_EQ(lib().value("folders", "{name}|{parent_id}|{created_at}", {{"id", "kid"}}), c.row)
        << c.what;
    // The column is an SQL comparison, which reads back as the text 1 or 0.
    EXPECT_EQ(lib().value("folders", "updated_at > 20", {{"id", "kid"}}), c.refreshed ? "1" : "0")
        << c.what;
  }
  EXPECT_EQ(lib().value("folders", "{name}|{updated_at}", {{"id", "root"}}), "Root|20");
}

TEST_F(LibraryCommandsTest, DeleteFolderRemovesTheSubtreeAndUnfilesItsJobs) {
  folder("root", "Root");
  folder("mid", "Mid", "root");
  folder("leaf", "Leaf", "mid");
  folder("other", "Other");
  job("j-root", "A", "root");
  job("j-leaf", "B", "leaf");
  job("j-other", "C", "other");
  // The prep is filed in mid, which is later deleted only as a descendant of root. Its folder must
  // be cleared too, although the command never names mid.
  lib().insert(
      "meeting_preps",
      {{"id", "p"}, {"title", "Prep"}, {"folder_id", "mid"}, {"created_at", 1}, {"updated_at", 2}});

  // Deleting the deepest folder leaves its ancestors in place, and the job filed in root stays
  // there.
  EXPECT_EQ(invoke("delete_folder", {{"folderId", "leaf"}}), Json(nullptr));
  EXPECT_EQ(lib().rows("folders", "id", {}, "id"),
            (std::vector<std::string>{"mid", "other", "root"}));
  EXPECT_EQ(lib().value("jobs", "folder_id", {{"id", "j-root"}}), "root");

  // Only mid is left under root by now, and it goes along with root, while other stands outside
  // the subtree and stays.
  EXPECT_EQ(invoke("delete_folder", {{"folderId", "root"}}), Json(nullptr));
  EXPECT_EQ(lib().rows("folders", "id"), std::vector<std::string>{"other"});
  // The jobs outlive their folders with a NULL folder_id, and their updated_at is still the seeded
  // 2: losing a folder does not count as an edit of the job. j-leaf was unfiled by the first
  // deletion, j-root by the second.
  EXPECT_EQ(lib().rows("jobs", "{id}|{folder_id}|{updated_at}", {}, "id"),
            (std::vector<std::string>{"j-leaf|NULL|2", "j-other|other|2", "j-root|NULL|2"}));
  EXPECT_EQ(lib().value("meeting_preps", "folder_id"), "NULL");

  // Deleting the same folder again is an error, not a silent success.
  EXPECT_EQ(invoke("delete_folder", {{"folderId", "root"}}),
            fail(ErrorCode::not_found, "folder not found: root"));
  EXPECT_EQ(invoke("delete_folder", {{"folderId", " other"}}),
            fail(ErrorCode::not_found, "folder not found:  other"));
  EXPECT_EQ(lib().rows("folders", "id"), std::vector<std::string>{"other"});
}

TEST_F(LibraryCommandsTest, MoveFolderKeepsTheTreeFreeOfLoops) {
  // a > b > c, and d at the root.
  struct Case {
    const char* what;
    // Leaving out new_parent_id means the same as null: the folder becomes a root.
    Json request;
    // The refusals fix the order of the checks. Moving x into x reports the self-move although x
    // does not exist, so that check comes first; moving x under y reports y, so the parent is
    // looked up before the folder itself.
    Result<Json> reply;
    std::vector<std::string> parents;  // of a, b, c, d afterwards
  } cases[] = {
      {"under another root",
       {{"folder_id", "c"}, {"new_parent_id", "d"}},
       Json(nullptr),
       {"NULL", "a", "d", "NULL"}},
      {"to the root by null",
       {{"folder_id", "b"}, {"new_parent_id", nullptr}},
       Json(nullptr),
       {"NULL", "NULL", "b", "NULL"}},
      {"to the root by absence",
       {{"folder_id", "c"}},
       Json(nullptr),
       {"NULL", "a", "NULL", "NULL"}},
      {"root folder under a leaf",
       {{"folder_id", "d"}, {"new_parent_id", "c"}},
       Json(nullptr),
       {"NULL", "a", "b", "c"}},
      {"under its current parent",
       {{"folder_id", "b"}, {"new_parent_id", "a"}},
       Json(nullptr),
       {"NULL", "a", "b", "NULL"}},
      {"array form", Json::array({"a", "d"}), Json(nullptr), {"d", "a", "b", "NULL"}},
      {"into itself",
       {{"folder_id", "b"}, {"new_parent_id", "b"}},
       fail(ErrorCode::invalid_args, "cannot move a folder into itself"),
       {"NULL", "a", "b", "NULL"}},
      {"missing folder into itself",
       {{"folder_id", "x"}, {"new_parent_id", "x"}},
       fail(ErrorCode::invalid_args, "cannot move a folder into itself"),
       {"NULL", "a", "b", "NULL"}},
      {"under its child",
       {{"folder_id", "a"}, {"new_parent_id", "b"}},
       fail(ErrorCode::invalid_args, "cannot move a folder into one of its descendants"),
       {"NULL", "a", "b", "NULL"}},
      {"under its grandchild",
       {{"folder_id", "a"}, {"new_parent_id", "c"}},
       fail(ErrorCode::invalid_args, "cannot move a folder into one of its descendants"),
       {"NULL", "a", "b", "NULL"}},
      {"missing parent and folder",
       {{"folder_id", "x"}, {"new_parent_id", "y"}},
       fail(ErrorCode::not_found, "parent folder not found: y"),
       {"NULL", "a", "b", "NULL"}},
      {"missing folder to the root",
       {{"folder_id", "x"}, {"new_parent_id", nullptr}},
       fail(ErrorCode::not_found, "folder not found: x"),
       {"NULL", "a", "b", "NULL"}},
      {"missing folder under a parent",
       {{"folder_id", "x"}, {"new_parent_id", "a"}},
       fail(ErrorCode::not_found, "folder not found: x"),
       {"NULL", "a", "b", "NULL"}},
      {"no folder id",
       {{"new_parent_id", "a"}},
       fail(ErrorCode::invalid_args,
            "invalid args `request` for command `move_folder`: missing field `folder_id`"),
       {"NULL", "a", "b", "NULL"}},
  };
  for (const auto& c : cases) {
    // The tree is rebuilt for each case, so every row starts at its seeded parent and time and the
    // expected parents do not depend on the order of the cases.
    lib().erase("folders");
    folder("a", "A");
    folder("b", "B", "a");
    folder("c", "C", "b");
    folder("d", "D");
    EXPECT_EQ(invoke("move_folder", {{"request", c.request}}), c.reply) << c.what;
    // Sorting by id lines the rows up with the expected list: a, b, c, d.
    EXPECT_EQ(lib().rows("folders", "parent_id", {}, "id"), c.parents) << c.what;
    bool moved = c.reply.has_value();
    // A successful move touches exactly one row, the moved folder, even when it already had that
    // parent. Its children keep their time although their path has changed, and a refusal touches
    // none.
    EXPECT_EQ(lib().count("folders", {{"updated_at !=", 20}}), moved ? 1 : 0) << c.what;
  }
}

TEST_F(LibraryCommandsTest, MoveFolderWalksAtMostTheDepthLimitOfParents) {
  // A chain of 258 folders: c0 at the root, c257 at the bottom.
  folder("c0", "c");
  // Each folder hangs under the one before it, so the last, c257, has c256 as its parent. They
  // share the name "c", since only the ids matter here.
  for (int i = 1; i < 258; ++i) {
    folder("c" + std::to_string(i), "c", "c" + std::to_string(i - 1));
  }
  folder("x", "X");
  // Going up from c257 passes 258 folders, one more than is accepted. x is not in the chain, so
  // the refusal comes from the depth and not from the descendant check.
  EXPECT_EQ(invoke("move_folder", {{"request", {{"folder_id", "x"}, {"new_parent_id", "c257"}}}}),
            fail("folder tree depth exceeded 256 — cycle suspected"));
  EXPECT_EQ(parent_of("x"), "NULL");
  // The chain from c256 up to the root holds 257 folders.
  EXPECT_EQ(invoke("move_folder", {{"request", {{"folder_id", "x"}, {"new_parent_id", "c256"}}}}),
            Json(nullptr));
  EXPECT_EQ(parent_of("x"), "c256");
}

TEST_F(LibraryCommandsTest, MoveFolderRefusesAParentInsideALoopThatMissesTheFolder) {
  folder("p", "P");
  folder("q", "Q", "p");
  // The loop is written straight into the table, because move_folder would refuse q as a parent of
  // p: q is a descendant of p.
  lib().update("folders", {{"parent_id", "q"}}, {{"id", "p"}});
  folder("x", "X");
  // Going up from p gives q, p, q and so on, and reaches neither the root nor x. Only the depth
  // limit ends the walk.
  EXPECT_EQ(invoke("move_folder", {{"request", {{"folder_id", "x"}, {"new_parent_id", "p"}}}}),
            fail("folder tree depth exceeded 256 — cycle suspected"));
  EXPECT_EQ(parent_of("x"), "NULL");
}

TEST_F(LibraryCommandsTest, MoveJobsToFolderReportsEachJobItCouldNotMove) {
  struct Case {
    const char* what;
    Json request;
    // The moved count is per listed id, not per distinct job: j2 listed twice counts as 2, even
    // though it was already in g. An unknown job id becomes an error row and the rest still move,
    // but an unknown folder fails the whole call, even with no ids to move.
    Result<Json> reply;
    std::vector<std::string> placement;  // folder_id of j1, j2, j3 afterwards
  } cases[] = {
      {"mixed ids",
       {{"job_ids", {"j1", "nope", "j3", ""}}, {"folder_id", "f"}},
       Json{{"moved", 2},
            {"errors", Json::array({failed_row("nope", "job not found", "not_found"),
                                    failed_row("", "job not found", "not_found")})}},
       {"f", "g", "f"}},
      {"twice, and already there",
       {{"job_ids", {"j2", "j2"}}, {"folder_id", "g"}},
       Json{{"moved", 2}, {"errors", Json::array()}},
       {"NULL", "g", "g"}},
      {"unfiled by absence",
       {{"job_ids", {"j2", "j3"}}},
       Json{{"moved", 2}, {"errors", Json::array()}},
       {"NULL", "NULL", "NULL"}},
      {"unfiled by null",
       {{"job_ids", {"j3"}}, {"folder_id", nullptr}},
       Json{{"moved", 1}, {"errors", Json::array()}},
       {"NULL", "g", "NULL"}},
      {"array form",
       Json::array({Json::array({"j1"}), "f"}),
       Json{{"moved", 1}, {"errors", Json::array()}},
       {"f", "g", "g"}},
      {"nothing to move",
       {{"job_ids", Json::array()}},
       Json{{"moved", 0}, {"errors", Json::array()}},
       {"NULL", "g", "g"}},
      {"missing folder",
       {{"job_ids", {"j1"}}, {"folder_id", "gone"}},
       fail(ErrorCode::not_found, "folder not found: gone"),
       {"NULL", "g", "g"}},
      {"missing folder, no ids",
       {{"job_ids", Json::array()}, {"folder_id", "gone"}},
       fail(ErrorCode::not_found, "folder not found: gone"),
       {"NULL", "g", "g"}},
      {"id of the wrong type",
       {{"job_ids", {"j1", 7}}, {"folder_id", "f"}},
       fail(ErrorCode::invalid_args,
            "invalid args `request` for command `move_jobs_to_folder`: invalid type: number, "
            "expected a string"),
       {"NULL", "g", "g"}},
  };
  for (const auto& c : cases) {
    // Each case starts with j1 unfiled and j2 and j3 in g, all with their seeded times.
    lib().erase("jobs");
    lib().erase("folders");
    folder("f", "F");
    folder("g", "G");
    job("j1", "One");
    job("j2", "Two", "g");
    job("j3", "Three", "g");
    EXPECT_EQ(invoke("move_jobs_to_folder", {{"request", c.request}}), c.reply) << c.what;
    EXPECT_EQ(lib().rows("jobs", "folder_id", {}, "id"), c.placement) << c.what;
    auto moved = c.reply ? (*c.reply)["moved"].get<int>() : 0;
    // Collects the times of the jobs that were written, leaving out those still at the seeded 2.
    auto stamps = lib().rows("jobs", "updated_at", {{"updated_at !=", 2}});
    const std::set<std::string> times(stamps.begin(), stamps.end());
    // The jobs moved by one call must share a single time. In the mixed case j1 and j3 are both
    // written, yet the set may hold only one value.
    EXPECT_EQ(times.size(), moved > 0 ? 1u : 0u) << c.what;
    // Filing a job leaves the time of the folders alone, both the one it leaves and the one it
    // enters.
    EXPECT_EQ(lib().count("folders", {{"updated_at !=", 20}}), 0) << c.what;
  }
}

TEST_F(LibraryCommandsTest, RenameJobStoresTheTrimmedName) {
  struct Case {
    const char* what;
    Json payload;
    Result<Json> reply;
    // The digit after the bar is 1 when the rename wrote a new time, and 0 when the row was left
    // as seeded.
    std::string row;  // name of "j", and whether updated_at moved
  } cases[] = {
      {"trimmed",
       {{"jobId", "j"}, {"name", "\t Interview  two \u00a0"}},
       Json(nullptr),
       "Interview  two|1"},
      {"blank",
       {{"jobId", "j"}, {"name", " \t\u00a0"}},
       fail(ErrorCode::invalid_args, "name cannot be empty"),
       "Old|0"},
      {"unknown id",
       {{"jobId", "nope"}, {"name", "New"}},
       fail(ErrorCode::not_found, "job not found: nope"),
       "Old|0"},
      {"no name",
       {{"jobId", "j"}},
       fail(ErrorCode::invalid_args,
            "invalid args `name` for command `rename_job`: command rename_job missing required "
            "key name"),
       "Old|0"},
  };
  for (const auto& c : cases) {
    lib().erase("jobs");
    job("j", "Old");
    EXPECT_EQ(invoke("rename_job", c.payload), c.reply) << c.what;
    // The second pair of braces holds an SQL comparison, not a column name. No filter is needed,
    // as the table holds one job.
    EXPECT_EQ(lib().value("jobs", "{name}|{updated_at > 2}"), c.row) << c.what;
  }
}

TEST_F(LibraryCommandsTest, BulkRenameWrapsEachCurrentNameAndListsFailures) {
  struct Case {
    const char* what;
    // Prefix, current name and suffix are joined first and the result is trimmed as a whole.
    // "Draft " and " Beta " give "Draft  Beta": the two spaces in the middle stay and the one at
    // the end goes. A null or absent part adds nothing.
    Json request;
    // Ids are handled one after another, so a repeated id builds on its own result: Alpha becomes
    // re:Alpha, then re:re:Alpha, and renamed is 2. A request that cannot be parsed fails as a
    // whole and renames nothing.
    Result<Json> reply;
    std::vector<std::string> names;  // of a, b, blank afterwards
  } cases[] = {
      {"prefix with a trailing space",
       {{"job_ids", {"a", "b"}}, {"prefix", "Draft "}},
       Json{{"renamed", 2}, {"errors", Json::array()}},
       {"Draft Alpha|1", "Draft  Beta|1", "  |0"}},
      {"leading space of the prefix is trimmed",
       {{"job_ids", {"a"}}, {"prefix", " x-"}},
       Json{{"renamed", 1}, {"errors", Json::array()}},
       {"x-Alpha|1", " Beta |0", "  |0"}},
      {"suffix, and null prefix",
       {{"job_ids", {"a"}}, {"prefix", nullptr}, {"suffix", " (v2)"}},
       Json{{"renamed", 1}, {"errors", Json::array()}},
       {"Alpha (v2)|1", " Beta |0", "  |0"}},
      {"twice",
       {{"job_ids", {"a", "a"}}, {"prefix", "re:"}},
       Json{{"renamed", 2}, {"errors", Json::array()}},
       {"re:re:Alpha|1", " Beta |0", "  |0"}},
      {"neither: names trimmed, blank refused",
       {{"job_ids", {"b", "blank"}}},
       Json{{"renamed", 1},
            {"errors", Json::array({failed_row("blank", "name cannot be empty", "invalid_args")})}},
       {"Alpha|0", "Beta|1", "  |0"}},
      {"missing id",
       {{"job_ids", {"nope", "a"}}, {"suffix", "!"}},
       Json{{"renamed", 1},
            {"errors", Json::array({failed_row("nope", "job not found: nope", "not_found")})}},
       {"Alpha!|1", " Beta |0", "  |0"}},
      {"nothing to rename",
       {{"job_ids", Json::array()}, {"prefix", "P"}},
       Json{{"renamed", 0}, {"errors", Json::array()}},
       {"Alpha|0", " Beta |0", "  |0"}},
      {"prefix of the wrong type",
       {{"job_ids", {"a"}}, {"prefix", 3}},
       fail(ErrorCode::invalid_args,
            "invalid args `request` for command `bulk_rename_jobs`: invalid type: number, "
            "expected a string"),
       {"Alpha|0", " Beta |0", "  |0"}},
      {"no job ids",
       {{"prefix", "P"}},
       fail(ErrorCode::invalid_args,
            "invalid args `request` for command `bulk_rename_jobs`: missing field `job_ids`"),
       {"Alpha|0", " Beta |0", "  |0"}},
  };
  for (const auto& c : cases) {
    lib().erase("jobs");
    job("a", "Alpha");
    // The outer spaces let the case without prefix or suffix show an effect: the name is still
    // trimmed to Beta and its time moves.
    job("b", " Beta ");
    // Trims to nothing, so a rename that adds no prefix or suffix is refused for this job alone.
    job("blank", "  ");
    EXPECT_EQ(invoke("bulk_rename_jobs", {{"request", c.request}}), c.reply) << c.what;
    EXPECT_EQ(lib().rows("jobs", "{name}|{updated_at > 2}", {}, "id"), c.names) << c.what;
  }
}

TEST_F(LibraryCommandsTest, APoisonedLockFailsEveryCommandBeforeItsOwnChecks) {
  job("a", "Alpha");
  // An exception that escapes the callback leaves the lock poisoned for the rest of the test. It
  // also passes through with_lock to the caller, hence the EXPECT_THROW.
  EXPECT_THROW(db_->with_lock([](db::Connection&) -> Status { throw std::runtime_error("boom"); }),
               std::runtime_error);
  const std::string poisoned = "db mutex: " + std::string(db::kPoisonedLock);
  struct Case {
    const char* command;
    // Several payloads carry a blank name, which would be refused as such on a healthy lock.
    // Getting the lock error instead shows that the lock is taken before the name is checked.
    Json payload;
    // The bulk rename still replies with success and reports the lock error once per listed id, so
    // the repeated "a" gives two rows. The other commands fail outright.
    Result<Json> reply;
  } cases[] = {
      {"rename_folder", {{"request", {{"folder_id", "x"}, {"name", " "}}}}, fail(poisoned)},
      {"create_folder", {{"request", {{"name", " "}}}}, fail(poisoned)},
      {"rename_job", {{"jobId", "a"}, {"name", ""}}, fail(poisoned)},
      {"list_folders", Json::object(), fail(poisoned)},
      {"bulk_rename_jobs",
       {{"request", {{"job_ids", {"a", "a"}}}}},
       Json{{"renamed", 0},
            {"errors", Json::array({failed_row("a", poisoned, "internal"),
                                    failed_row("a", poisoned, "internal")})}}},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke(c.command, c.payload), c.reply) << c.command;
}

// Uses no fixture, since it only reads the command table and runs no command.
TEST(LibraryCommandRows, DeclareTheirArgumentsAndTheDatabaseState) {
  struct Case {
    const char* name;
    // Names, kinds and order all have to match. The plain text arguments use camel case, as in
    // jobId, while the fields inside a request object use snake case, as in folder_id.
    std::vector<ArgInfo> args;
  } cases[] = {
      {"rename_job", {{"jobId", ArgKind::text}, {"name", ArgKind::text}}},
      {"bulk_rename_jobs", {{"request", ArgKind::object}}},
      {"list_folders", {}},
      {"create_folder", {{"request", ArgKind::object}}},
      {"rename_folder", {{"request", ArgKind::object}}},
      {"delete_folder", {{"folderId", ArgKind::text}}},
      {"move_folder", {{"request", ArgKind::object}}},
      {"move_jobs_to_folder", {{"request", ArgKind::object}}},
  };
  for (const auto& c : cases) {
    const CommandRow* row = command_table().find(c.name);
    // Stops the test on an unknown command, because the row is dereferenced below.
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->args, c.args) << c.name;
    EXPECT_EQ(row->states, std::vector<std::string>{"db"}) << c.name;
    EXPECT_EQ(row->mode, CommandMode::async) << c.name;
  }
}

}  // namespace
}  // namespace tolvanmere::commands
