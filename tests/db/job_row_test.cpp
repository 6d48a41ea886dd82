/*
 * Checks that a job survives the trip from table row to JobRow to JSON and back with each value in
 * its own field. JOB_COLUMNS fixes the order in which read_job_row takes values from a statement,
 * while DECLARED_ORDER fixes the separate key order of the JSON. The fixture's tests store real
 * rows and read them with get_job_row, and the parameterized test puts literals in front of the
 * mapper without a table. The rest cover paths that are not valid UTF-8 and the notice kept inside
 * the metadata. A new column has to be added to the column list, the mapper and the JSON order
 * together, or these tests fail.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <sstream>
#include <vector>

#include "db/job_enqueue.hpp"
#include "db/job_writes.hpp"
#include "db/jobs.hpp"
#include "db/row_fixture.hpp"
#include "util/json_writer.hpp"

namespace tolvanmere::db {
namespace {

using nlohmann::ordered_json;
using testing::LibraryTest;

// The key order of the job object that the interface receives.
const std::vector<std::string> DECLARED_ORDER = {"id",
                                                 "name",
                                                 "original_path",
                                                 "local_copy_path",
                                                 "duration_seconds",
                                                 "language",
                                                 "detected_language",
                                                 "diarization_enabled",
                                                 "max_speakers",
                                                 "model_id",
                                                 "hotwords_json",
                                                 "power_profile",
                                                 "status",
                                                 "stage",
                                                 "progress_pct",
                                                 "error_code",
                                                 "error_message",
                                                 "created_at",
                                                 "updated_at",
                                                 "finished_at",
                                                 "txt_path",
                                                 "docx_path",
                                                 "srt_path",
                                                 "vtt_path",
                                                 "pipeline_profile_json",
                                                 "metadata_json",
                                                 "summary_text",
                                                 "summary_generated_at",
                                                 "folder_id",
                                                 "source_kind",
                                                 "source_format",
                                                 "redacted_export_path",
                                                 "redacted_export_at",
                                                 "redaction_scanned_at",
                                                 "media_kind",
                                                 "origin",
                                                 "enhanced_notes_md",
                                                 "enhanced_notes_generated_at",
                                                 "transcript_digest_md",
                                                 "transcript_digest_hash",
                                                 "timecode_offset_seconds",
                                                 "timecode_offset_enabled",
                                                 "timecode_frame_rate",
                                                 "timecode_drop_frame",
                                                 "timecode_source",
                                                 "paragraph_style",
                                                 "enhanced_notes_by",
                                                 "follow_up",
                                                 "failure_code"};

// Cuts at commas and drops the blanks in front of each name, so "id, name" gives "id" and "name".
// Order and repeats are kept, because the callers check both positions and duplicates.
std::vector<std::string> split_columns(std::string_view list) {
  std::vector<std::string> names;
  std::stringstream in{std::string(list)};
  for (std::string name; std::getline(in, name, ',');) {
    name.erase(0, name.find_first_not_of(' '));
    names.push_back(name);
  }
  return names;
}

// ordered_json keeps keys in the order they were written, so the result can be compared with
// DECLARED_ORDER. The default json type would sort them and hide a wrong order.
std::vector<std::string> keys_of(const ordered_json& j) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  return keys;
}

class JobRowTest : public LibraryTest {
 protected:
  std::set<std::string> table_columns(const std::string& table) {
    std::set<std::string> names;
    auto stmt = conn_.prepare("SELECT name FROM pragma_table_info(?1)");
    EXPECT_TRUE(stmt);
    stmt->bind(1, table);
    while (*stmt->step()) names.insert(stmt->get_text(0));
    return names;
  }
};

TEST_F(JobRowTest, ColumnListNamesEveryJobsColumnButPrepOnce) {
  auto names = split_columns(JOB_COLUMNS);
  // The size is checked on the list first and on the set after it: a repeated name leaves the list
  // at 49 but makes the set smaller.
  ASSERT_EQ(names.size(), 49u);
  std::set<std::string> listed(names.begin(), names.end());
  EXPECT_EQ(listed.size(), 49u) << "a column is listed twice";
  auto expected = table_columns("jobs");
  // prep_id is a real column of jobs that JobRow does not carry, so it is the one permitted
  // difference. Any other column added to the table but not to the list fails the comparison
  // below.
  expected.erase("prep_id");
  EXPECT_EQ(listed, expected);
  // In SQL order detected_language has index 45, but in the JSON it is the seventh key. The two
  // orders are independent, and code that reads by position has to follow the SQL one.
  EXPECT_EQ(names[45], "detected_language");
}

// The result has two layers: the outer one says whether the lookup worked, the inner one whether a
// row was found. A missing id is a success holding nothing.
TEST_F(JobRowTest, MissingJobIsNoneNotError) {
  auto job = get_job_row(conn_, "no-such-job");
  ASSERT_TRUE(job) << job.error();
  EXPECT_FALSE(job->has_value());
}

TEST_F(JobRowTest, FreshJobTakesDefaultsAndShowsNullForUnsetFields) {
  insert_job("fresh");
  auto job = get_job_row(conn_, "fresh");
  // The first test is for an error and the second for an absent row, and the message tells the two
  // apart. The text of the error may be read only when the result failed.
  ASSERT_TRUE(job && *job) << (job ? std::string("none") : job.error().text());
  ordered_json j = **job;
  // This has to come before the null checks below: operator[] on a non-const JSON object adds a
  // missing key as null, so is_null alone would also pass for a field that was never written.
  EXPECT_EQ(keys_of(j), DECLARED_ORDER);
  EXPECT_FALSE(j.contains("prep_id"));
  for (const char* unset : {"finished_at", "summary_text", "follow_up", "detected_language",
                            "duration_seconds", "local_copy_path", "timecode_offset_seconds"}) {
    EXPECT_TRUE(j[unset].is_null()) << unset;
  }
  // These values come from the row itself, so a default changed in the schema shows up here as a
  // changed JSON value.
  EXPECT_EQ(j["model_id"], "large-v3-turbo");
  EXPECT_EQ(j["metadata_json"], "{}");
  EXPECT_EQ(j["source_kind"], "audio");
  EXPECT_EQ(j["media_kind"], "audio");
  EXPECT_EQ(j["origin"], "batch");
  EXPECT_EQ(j["paragraph_style"], "balanced");
  EXPECT_EQ(j["timecode_offset_enabled"], false);
  EXPECT_EQ(j["diarization_enabled"], true);
  EXPECT_EQ(j["max_speakers"], 4);
}

// Each column gets a value no other column has, so a field read from the wrong position shows.
struct StoredValue {
  std::string column;
  // The value as an SQL literal with its own quotes, ready to be pasted into a statement. json
  // holds the same value as the JSON output should show it.
  std::string sql;
  ordered_json json;
};

// Picks a value by the ending of the column name, so that it fits the column's type, and mixes in
// the place or the name to tell columns apart. An "_at" column in 18th place gets 1018, a
// "_seconds" column in 5th place gets 5.25, and a text column such as language gets 'language-v'.
std::vector<StoredValue> distinct_values() {
  std::vector<StoredValue> values;
  int n = 0;
  for (const auto& name : split_columns(JOB_COLUMNS)) {
    // Counted before id is skipped, so n is the column's one-based place in JOB_COLUMNS.
    ++n;
    if (name == "id") continue;
    if (name.ends_with("_at")) {
      values.push_back({name, std::to_string(1000 + n), 1000 + n});
    } else if (name == "max_speakers") {
      values.push_back({name, "7", 7});
    } else if (name == "status") {
      // Status is limited to a fixed set of words, so it cannot take the "-v" form. It gets a word
      // that the mapper accepts.
      values.push_back({name, "'cancelled'", "cancelled"});
    } else if (name.ends_with("_seconds") || name.ends_with("_pct") || name.ends_with("_rate")) {
      // A quarter is exact in binary, so the number parsed by SQLite and the one computed here are
      // equal without a tolerance.
      values.push_back({name, fmt::format("{}.25", n), n + 0.25});
    } else if (name.ends_with("_enabled") || name.ends_with("_frame")) {
      values.push_back({name, "1", true});
    } else {
      values.push_back({name, "'" + name + "-v'", name + "-v"});
    }
  }
  return values;
}

TEST_F(JobRowTest, EveryFieldComesFromItsOwnColumnAndRoundTripsThroughJson) {
  insert_job("full");
  // The generated value for folder_id is 'folder_id-v', so a folder of that id is created before
  // the job is made to point at it.
  insert_folder("folder_id-v", "Folder");
  ordered_json expected = ordered_json::object();
  for (const auto& value : distinct_values()) {
    exec("UPDATE jobs SET " + value.column + " = " + value.sql + " WHERE id = 'full'");
    expected[value.column] = value.json;
  }
  // distinct_values leaves id out, because the updates find the row by it, so it is filled in by
  // hand for the comparison.
  expected["id"] = "full";
  auto job = get_job_row(conn_, "full");
  ASSERT_TRUE(job && *job) << (job ? std::string("none") : job.error().text());

  ordered_json written = **job;
  EXPECT_EQ(keys_of(written), DECLARED_ORDER);
  // Order was settled by the line above, so values are compared key by key and a failure names the
  // field concerned.
  for (const auto& key : DECLARED_ORDER) EXPECT_EQ(written[key], expected[key]) << key;

  // The JSON is turned into text and parsed again, so the round trip covers what a receiver would
  // really get. Comparing the records finds a field the reader misses, and comparing the dumps
  // finds one whose equality or writing differs.
  auto reread = ordered_json::parse(written.dump()).get<JobRow>();
  EXPECT_EQ(reread, **job);
  EXPECT_EQ(ordered_json(reread).dump(), written.dump());
}

TEST_F(JobRowTest, JsonFieldsHoldingJsonStayStringsAndNonFiniteFloatsAreNull) {
  JobRow job;
  // The value looks like JSON but has to stay one string in the output. Writing it as a nested
  // object would change the type that the receiver reads.
  job.metadata_json = R"({"made_by_assistant":"claude"})";
  job.pipeline_profile_json = R"({"threads":4})";
  // JSON has no form for infinity or NaN, so both have to be written as null. The finite 29.97
  // shows that ordinary numbers pass unchanged.
  job.duration_seconds = std::numeric_limits<double>::infinity();
  job.progress_pct = std::numeric_limits<double>::quiet_NaN();
  job.timecode_frame_rate = 29.97;
  ordered_json j = job;
  EXPECT_TRUE(j["metadata_json"].is_string());
  EXPECT_TRUE(j["pipeline_profile_json"].is_string());
  EXPECT_TRUE(j["duration_seconds"].is_null());
  EXPECT_TRUE(j["progress_pct"].is_null());
  EXPECT_EQ(j["timecode_frame_rate"], 29.97);
}

// One row of literals in JOB_COLUMNS order, with chosen positions replaced, to put any storage
// class in front of the row mapper.
std::string literal_row(const std::string& column, const std::string& literal) {
  // The SELECT has no table, so no column affinity applies and '1' reaches the mapper as TEXT.
  // Stored in an INTEGER column, the same literal would become the number 1 and the case would
  // test nothing.
  std::vector<std::string> parts;
  auto values = distinct_values();
  for (const auto& name : split_columns(JOB_COLUMNS)) {
    // The fallback serves id, the one column that distinct_values does not supply.
    std::string sql = "'job-1'";
    for (const auto& value : values) {
      if (value.column == name) sql = value.sql;
    }
    // Applied last, so the literal under test replaces the ordinary value. With max_speakers and
    // -1 the row holds "-1 AS max_speakers" and the usual values everywhere else, so a failure can
    // come only from that column.
    if (name == column) sql = literal;
    parts.push_back(sql + " AS " + name);
  }
  return fmt::format("SELECT {}", fmt::join(parts, ", "));
}

struct StorageCase {
  std::string column;
  std::string literal;
  // The discarded state is used as the sign for failure because null is itself a valid expected
  // value, for instance for an empty finished_at.
  ordered_json read_as;  // discarded when the row must not decode
};

// GoogleTest finds this by its name and argument type and uses it to describe a failing case.
// Without it the parameter would be printed as raw bytes.
void PrintTo(const StorageCase& c, std::ostream* out) {
  *out << c.column << " = " << c.literal;
}

// Several cases share a column, so the index is added to keep test names unique: the first is
// diarization_enabled_0. Letters, digits and underscores are what GoogleTest accepts in such a
// name.
std::string case_name(const ::testing::TestParamInfo<StorageCase>& info) {
  return info.param.column + "_" + std::to_string(info.index);
}

const ordered_json UNDECODABLE = ordered_json::value_t::discarded;

class StorageClassTest : public LibraryTest, public ::testing::WithParamInterface<StorageCase> {};

TEST_P(StorageClassTest, ReadsOnlyTheStorageClassesItsTypeAccepts) {
  const auto& c = GetParam();
  auto stmt = conn_.prepare(literal_row(c.column, c.literal));
  ASSERT_TRUE(stmt) << stmt.error();
  // The statement has to stand on its row before read_job_row may read it, since the mapper does
  // not step it.
  ASSERT_TRUE(*stmt->step());
  auto job = read_job_row(*stmt);
  if (c.read_as.is_discarded()) {
    ASSERT_FALSE(job) << c.column << " = " << c.literal << " was accepted";
    // The error has to name the column, as a row has 49 of them and a bare type error would not
    // say where to look.
    EXPECT_NE(job.error().text().find(c.column), std::string::npos) << job.error();
  } else {
    ASSERT_TRUE(job) << job.error();
    EXPECT_EQ(ordered_json(*job)[c.column], c.read_as);
  }
}

// Flags must be integers, and only 1 reads as true: 2 and -1 give false. A float field also takes
// an integer, so 90 reads as 90.0, but an integer field refuses 1.0 and 12.5. No text is converted
// to a number. 9e999 overflows to infinity and so appears as null. Text fields refuse numbers,
// blobs and bytes that are not UTF-8, and NULL passes only where the field is optional. Status is
// matched exactly, so 'Done' and 'done ' fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, StorageClassTest,
    ::testing::Values(
        StorageCase{"diarization_enabled", "1", true},
        StorageCase{"diarization_enabled", "0", false},
        StorageCase{"diarization_enabled", "2", false},
        StorageCase{"diarization_enabled", "-1", false},
        StorageCase{"timecode_drop_frame", "1", true},
        StorageCase{"diarization_enabled", "'1'", UNDECODABLE},
        StorageCase{"diarization_enabled", "1.0", UNDECODABLE},
        StorageCase{"timecode_offset_enabled", "NULL", UNDECODABLE},
        StorageCase{"duration_seconds", "90", 90.0}, StorageCase{"duration_seconds", "90.5", 90.5},
        StorageCase{"duration_seconds", "NULL", nullptr},
        StorageCase{"duration_seconds", "'90'", UNDECODABLE},
        StorageCase{"duration_seconds", "x'00'", UNDECODABLE},
        StorageCase{"progress_pct", "9e999", nullptr}, StorageCase{"finished_at", "12", 12},
        StorageCase{"finished_at", "NULL", nullptr},
        StorageCase{"finished_at", "12.5", UNDECODABLE},
        StorageCase{"finished_at", "'12'", UNDECODABLE}, StorageCase{"max_speakers", "-1", -1},
        StorageCase{"max_speakers", "9223372036854775807", 9223372036854775807LL},
        StorageCase{"max_speakers", "'3'", UNDECODABLE},
        StorageCase{"max_speakers", "NULL", UNDECODABLE},
        StorageCase{"created_at", "1.0", UNDECODABLE}, StorageCase{"name", "NULL", UNDECODABLE},
        StorageCase{"name", "x'41'", UNDECODABLE}, StorageCase{"name", "5", UNDECODABLE},
        StorageCase{"name", "CAST(x'ff' AS TEXT)", UNDECODABLE},
        StorageCase{"name", "'Größe ☃'", "Größe ☃"}, StorageCase{"stage", "NULL", nullptr},
        StorageCase{"stage", "5", UNDECODABLE}, StorageCase{"follow_up", "x'77'", UNDECODABLE},
        StorageCase{"metadata_json", "x'7b7d'", UNDECODABLE},
        StorageCase{"detected_language", "'de'", "de"},
        StorageCase{"status", "'running'", "running"}, StorageCase{"status", "'done'", "done"},
        StorageCase{"status", "'Done'", UNDECODABLE}, StorageCase{"status", "'done '", UNDECODABLE},
        StorageCase{"status", "''", UNDECODABLE}, StorageCase{"status", "NULL", UNDECODABLE}),
    case_name);

// The mapper reads by position from the front, so a query may append its own columns after
// JOB_COLUMNS. Placing one before or among them would shift the fields that follow.
TEST_F(JobRowTest, ExtraColumnsAfterTheRecordAreIgnored) {
  insert_job("extra");
  auto stmt = conn_.prepare(
      fmt::format("SELECT {}, 'preview text', 42 FROM jobs WHERE id = 'extra'", JOB_COLUMNS));
  ASSERT_TRUE(stmt) << stmt.error();
  ASSERT_TRUE(*stmt->step());
  auto job = read_job_row(*stmt);
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(job->id, "extra");
  // Still unset, so neither of the two appended values was taken for it.
  EXPECT_EQ(job->follow_up, std::nullopt);
}

TEST_F(JobRowTest, UndecodableStoredRowFailsTheLookupWithItsId) {
  insert_job("bad");
  // TEXT that is no number keeps its storage class even in an INTEGER column.
  exec("UPDATE jobs SET max_speakers = 'many' WHERE id = 'bad'");
  auto job = get_job_row(conn_, "bad");
  ASSERT_FALSE(job);
  // The lookup puts the job's id in front and keeps the mapper's message after it, so the text
  // gives both the row and the column.
  EXPECT_TRUE(job.error().text().starts_with("get job bad: ")) << job.error();
  EXPECT_NE(job.error().text().find("max_speakers"), std::string::npos) << job.error();
}

TEST_F(JobRowTest, StoredFloatInTimestampFailsTheLookup) {
  insert_job("late");
  // 12.5 has no whole-number form, so SQLite stores it as a float. The lookup reports that instead
  // of cutting it to 12.
  exec("UPDATE jobs SET finished_at = 12.5 WHERE id = 'late'");
  auto job = get_job_row(conn_, "late");
  ASSERT_FALSE(job);
  EXPECT_TRUE(job.error().text().starts_with("get job late: ")) << job.error();
}

// A Latin-1 file name is bytes that are no UTF-8: the library keeps them in a text form that
// reads back as the same bytes, and the page gets that form, in both ways the record is written.
TEST_F(JobRowTest, APathThatIsNoTextIsKeptAsItsBytesAndCrossesAsText) {
  insert_job("latin");
  const std::string bytes = "/home/ana/m\xf8te.wav";
  const std::string as_text = "file:///home/ana/m%F8te.wav";
  auto set = set_job_media_source(conn_, "latin", bytes, "audio");
  ASSERT_TRUE(set) << set.error();
  // Reads the columns directly, without the mapper, to see the stored form. One call to
  // set_job_media_source has filled both path columns.
  auto stored = conn_.prepare("SELECT original_path, local_copy_path FROM jobs WHERE id = 'latin'");
  ASSERT_TRUE(stored && *stored->step());
  EXPECT_EQ(stored->get_text(0), as_text);
  EXPECT_EQ(stored->get_text(1), as_text);

  auto job = get_job_row(conn_, "latin");
  ASSERT_TRUE(job && *job) << (job ? std::string("none") : job.error().text());
  // The mapper undoes the text form, so code holding a JobRow works with the file's real name.
  EXPECT_EQ((*job)->original_path, bytes);
  EXPECT_EQ((*job)->local_copy_path, bytes);
  // The search is made with the raw bytes while the table holds the text form, so the lookup has
  // to convert in the same way as the write did. Otherwise the job would not be found by its own
  // path.
  auto found = job_id_for_path(conn_, bytes);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, "latin");

  ordered_json written = **job;
  EXPECT_EQ(written["original_path"], as_text);
  EXPECT_EQ(written["local_copy_path"], as_text);
  // Parsing the JSON has to bring the bytes back, since the comparison is with a record that holds
  // bytes and not the text form.
  EXPECT_EQ(ordered_json::parse(written.dump()).get<JobRow>(), **job);

  // The record has a second writer that streams its output. Both writers have to convert paths
  // alike, so the same two fields are checked again.
  util::JsonWriter streamed;
  write_json(streamed, **job, "whisper");
  auto parsed = ordered_json::parse(streamed.text());
  EXPECT_EQ(parsed["original_path"], as_text);
  EXPECT_EQ(parsed["local_copy_path"], as_text);
}

TEST_F(JobRowTest, TheSourceNoticeIsSetKeptBesideOtherKeysAndTakenAway) {
  struct Case {
    const char* what;
    const char* stored;
    // No value means that the notice is to be taken away.
    std::optional<std::string_view> notice;
    const char* after;
  } cases[] = {
      {"set on an empty object", "{}", "Read to its end (0:14).",
       R"({"source_notice":"Read to its end (0:14)."})"},
      {"set beside another key", R"({"no_audio_stream":true})", "Read once.",
       R"({"no_audio_stream":true,"source_notice":"Read once."})"},
      {"set over text that is no object", "not json", "Read once.",
       R"({"source_notice":"Read once."})"},
      {"taken away", R"({"no_audio_stream":true,"source_notice":"Read once."})", std::nullopt,
       R"({"no_audio_stream":true})"},
      {"nothing to take away", "{}", std::nullopt, "{}"},
      {"nothing taken from text that is no object", "not json", std::nullopt, "not json"},
  };
  insert_job("grown");
  for (const auto& c : cases) {
    // The cases share one job, so each begins by overwriting the metadata and does not depend on
    // the one before.
    auto stmt = conn_.prepare("UPDATE jobs SET metadata_json = ?1 WHERE id = 'grown'");
    ASSERT_TRUE(stmt);
    stmt->bind(1, std::string_view(c.stored));
    ASSERT_TRUE(stmt->run());
    auto set = set_job_source_notice(conn_, "grown", c.notice);
    ASSERT_TRUE(set) << c.what << ": " << set.error();
    auto job = get_job_row(conn_, "grown");
    ASSERT_TRUE(job && *job) << c.what;
    EXPECT_EQ((*job)->metadata_json, c.after) << c.what;
  }
}

}  // namespace
}  // namespace tolvanmere::db
