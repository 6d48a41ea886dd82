// The assistant activity log on a real file: the line form, trimming, and reading past damage.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "assistant/access_commands.hpp"
#include "assistant/activity_log.hpp"
#include "support/test_support.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::assistant {
namespace {

// Binary mode keeps every byte as it is on disk, so sizes and newline counts taken from the result
// match the file. A missing or empty file gives an empty string.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Only the time and the note vary, so tests tell entries apart by at_ms. An empty note leaves the
// optional unset, which drops the key from the written line.
ActivityEntry entry(std::int64_t at, std::string note = {}) {
  ActivityEntry e{at, "claude", "get_transcript", ActivityStatus::ok, {"job-1"}, 12, {}, {}};
  if (!note.empty()) e.note = note;
  return e;
}

TEST(ActivityLog, BuildsEntriesFromOutcomes) {
  ToolOutcome outcome{"h\u00e9ll\u00f6", {}, {}, std::nullopt, ActivityStatus::refused};
  auto e = make_activity_entry("c", std::string(50, 't'), outcome);
  EXPECT_EQ(e.tool, std::string(40, 't'));
  // Characters are counted, not bytes: the text has five, though its two accented letters make it
  // seven bytes in UTF-8.
  EXPECT_EQ(e.chars, 5u);
  EXPECT_EQ(make_activity_entry("c", "a\tb\nc", outcome).tool, "abc");
  // U+0085 and U+0090 are control characters too, two bytes each in UTF-8, and are dropped from
  // the tool name just as the tab and newline are above.
  EXPECT_EQ(make_activity_entry("c", "\u0085\u0090", outcome).tool, "");
  std::string line;
  write_activity_entry(e, line);
  // The closing brace right after chars shows that an unset note and an empty list of edits write
  // no keys at all.
  EXPECT_TRUE(line.find(R"("status":"refused","job_ids":[],"chars":5})") != std::string::npos)
      << line;
}

TEST(ActivityLog, WritesAndReadsTheLineForm) {
  ActivityEntry e = entry(1700000000123, "quote \" back\\slash \x01 \x7f end");
  e.edits.push_back({7, "teh", "the", "sub_low", "applied", std::nullopt});
  e.edits.push_back({8, "a", "b", "", "skipped", std::string("refused")});
  std::string line;
  write_activity_entry(e, line);
  // Comparing the whole text fixes the key order and the escapes on disk, which the round trip
  // below could not show. 0x01 is escaped but 0x7f stays raw, and an empty class is written while
  // an unset reason is left out.
  EXPECT_EQ(line,
            "{\"at_ms\":1700000000123,\"client\":\"claude\",\"tool\":\"get_transcript\","
            "\"status\":\"ok\",\"job_ids\":[\"job-1\"],\"chars\":12,\"note\":\"quote \\\" "
            "back\\\\slash \\u0001 \x7f end\",\"edits\":[{\"segment_id\":7,\"old\":\"teh\","
            "\"new\":\"the\",\"class\":\"sub_low\",\"outcome\":\"applied\"},{\"segment_id\":8,"
            "\"old\":\"a\",\"new\":\"b\",\"class\":\"\",\"outcome\":\"skipped\",\"reason\":"
            "\"refused\"}]}");
  auto back = read_activity_line(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, e);
  struct Bad {
    const char* why;
    std::string line;
  } bad[] = {
      {"blank", "  "},
      {"status case",
       R"({"at_ms":1,"client":"c","tool":"t","status":"Ok","job_ids":[],"chars":0})"},
      {"fraction", R"({"at_ms":1.5,"client":"c","tool":"t","status":"ok","job_ids":[],"chars":0})"},
      {"null edits",
       R"({"at_ms":1,"client":"c","tool":"t","status":"ok","job_ids":[],"chars":0,"edits":null})"},
      {"duplicate",
       R"({"at_ms":1,"at_ms":2,"client":"c","tool":"t","status":"ok","job_ids":[],"chars":0})"},
      {"missing chars", R"({"at_ms":1,"client":"c","tool":"t","status":"ok","job_ids":[]})"},
  };
  for (const auto& b : bad) EXPECT_FALSE(read_activity_line(b.line)) << b.why;
  // A null note counts as no note and the unknown key x is ignored, whereas null edits made the
  // line unreadable above.
  auto with_null_note = read_activity_line(
      R"({"at_ms":1,"client":"c","tool":"t","status":"ok","job_ids":[],"chars":0,"note":null,"x":[1]})");
  ASSERT_TRUE(with_null_note);
  EXPECT_FALSE(with_null_note->note);
}

TEST(ActivityLog, ListsNewestFirstPastDamagedLines) {
  testing::TempDir dir;
  ActivityLogState log(dir / "assistant-activity.jsonl");
  auto none = read_activity_log(log, 10);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty()) << "no file yet is an empty log";
  ASSERT_TRUE(append_activity_entry(log, entry(1)));
  std::string first = file_text(log.path());
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1);
  {
    // A partial line after a full disk, a byte that is not UTF-8, a CRLF line.
    std::ofstream out(log.path(), std::ios::app | std::ios::binary);
    out << "{\"at_ms\":2,\"cli\n\xff\xfe\n";
    std::string crlf;
    write_activity_entry(entry(3), crlf);
    // The extra newline adds a blank line. The file then holds six lines once entry 4 is appended,
    // of which only entries 1, 3 and 4 can be read.
    out << crlf << "\r\n\n";
  }
  ASSERT_TRUE(append_activity_entry(log, entry(4)));
  auto listed = read_activity_log(log, 10);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].at_ms, 4);
  EXPECT_EQ((*listed)[1].at_ms, 3);
  EXPECT_EQ((*listed)[2].at_ms, 1);
  auto two = read_activity_log(log, 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);

  util::Runtime rt(1, 1);
  // A second state on the same path sees what the first one wrote, since the entries come from the
  // file.
  auto shared = std::make_shared<ActivityLogState>(log.path());
  auto text = util::block_on(rt, list_assistant_activity(shared, std::uint64_t{0}));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "[]");
  text = util::block_on(rt, list_assistant_activity(shared, std::uint64_t{1}));
  ASSERT_TRUE(text);
  std::string expected = "[";
  // The writer appends to the string it is given, so the opening bracket stays in front of the
  // entry.
  write_activity_entry(entry(4), expected);
  EXPECT_EQ(*text, expected + "]");
}

TEST(ActivityLog, TrimsToItsNewestLinesAndNeverGrowsWithoutBound) {
  testing::TempDir dir;
  ActivityLogState log(dir / "assistant-activity.jsonl");
  {
    // A damaged start (not UTF-8) must not stop the trimming.
    std::ofstream out(log.path(), std::ios::binary);
    out << "\xff\xfe broken\n";
  }
  std::size_t appended = 0;
  std::uintmax_t size = 0;
  // The loop ends at the first append that leaves the file smaller than before. If no trim came,
  // the size check above the break would end the test instead.
  for (std::uintmax_t last = 0;; last = size) {
    ASSERT_TRUE(append_activity_entry(log, entry(static_cast<std::int64_t>(++appended))));
    size = std::filesystem::file_size(log.path());
    ASSERT_LE(size, kActivityLogMaxBytes);
    if (size < last) break;  // the append that went over the limit trimmed the file
  }
  auto text = file_text(log.path());
  EXPECT_LE(text.size(), kActivityLogKeepBytes);
  auto lines = std::count(text.begin(), text.end(), '\n');
  EXPECT_EQ(lines, static_cast<long>(kActivityLogKeepLines)) << "short lines: the newest 1000";
  auto newest = read_activity_log(log, 1);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->front().at_ms, static_cast<std::int64_t>(appended));
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename(), "assistant-activity.jsonl") << "no temporary file left";
  }

  // Long lines: the newest lines whose lengths plus one add up to at most 256 KiB.
  ActivityLogState big(dir / "big.jsonl");
  // Each line takes a little over 20,000 bytes, so 13 of them fill 256 KiB. Here the byte limit
  // decides what a trim keeps, long before the line limit could.
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(append_activity_entry(big, entry(i, std::string(20000, 'x'))));
  EXPECT_LE(std::filesystem::file_size(big.path()), kActivityLogMaxBytes);
  auto kept = read_activity_log(big, 100);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->front().at_ms, 39);
}

}  // namespace
}  // namespace tolvanmere::assistant
