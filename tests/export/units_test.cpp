// The small pieces of the export: timecodes, the options reader, safe file names, the atomic
// writer, cue splitting and CSV quoting, the privacy application and the code table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

#include "export/atomic_write.hpp"
#include "export/export_fixture.hpp"
#include "export/render.hpp"
#include "export/text_ranges.hpp"
#include "util/noted_files.hpp"
#include "util/paths.hpp"
#include "util/safe_name.hpp"
#include "util/timecode.hpp"
#include "util/user_files.hpp"

namespace tolvanmere::testing {
namespace {

namespace ex = exports;
namespace fs = std::filesystem;
namespace js = util::json_strict;
using util::TimecodeFormat;

// Pins both layouts. Without a format, the fraction of a second is cut off and minutes run on past
// sixty: 3725.5 s gives 62:05. Negative and NaN times print as 0:00 instead of failing.
TEST(Timecode, PrintsMinutesOrSmpteWithDropFrame) {
  struct Case {
    double seconds;
    std::optional<TimecodeFormat> format;
    const char* text;
  };
  // SMPTE rows round to the nearest frame, then count frames at the whole rate: 3600 s at 23.976
  // is 86313.6, so 86314 frames, and at 24 a second that is 59:56 and 10 frames. Drop-frame skips
  // two numbers each minute except every tenth: 61 s at 29.97 is frame 1828, shown as number 1830,
  // or 00:01:01;00. At 59.94 four numbers are skipped. A drop flag on 23.976 changes nothing, and
  // the separator stays a colon.
  const Case cases[] = {
      {0, std::nullopt, "0:00"},
      {5.9, std::nullopt, "0:05"},
      {59.999, std::nullopt, "0:59"},
      {3725.5, std::nullopt, "62:05"},
      {-3, std::nullopt, "0:00"},
      {NAN, std::nullopt, "0:00"},
      {1.5, TimecodeFormat{25, false}, "00:00:01:13"},
      {3661.2, TimecodeFormat{25, false}, "01:01:01:05"},
      {10, TimecodeFormat{0, false}, "00:00:10:00"},
      {10, TimecodeFormat{-5, false}, "00:00:10:00"},
      {10.5, TimecodeFormat{24, false}, "00:00:10:12"},
      {3600, TimecodeFormat{23.976, false}, "00:59:56:10"},
      {10, TimecodeFormat{23.976, true}, "00:00:10:00"},
      {3600, TimecodeFormat{29.97, false}, "00:59:56:12"},
      {60, TimecodeFormat{29.97, true}, "00:00:59;28"},
      {61, TimecodeFormat{29.97, true}, "00:01:01;00"},
      {120, TimecodeFormat{29.97, true}, "00:01:59;28"},
      {600, TimecodeFormat{29.97, true}, "00:10:00;00"},
      {660, TimecodeFormat{29.97, true}, "00:10:59;28"},
      {3600, TimecodeFormat{29.97, true}, "01:00:00;00"},
      {60, TimecodeFormat{30, true}, "00:01:00;02"},
      {60, TimecodeFormat{30, false}, "00:01:00:00"},
      {60, TimecodeFormat{59.94, true}, "00:00:59;56"},
      {3600, TimecodeFormat{59.94, true}, "01:00:00;00"},
      {360000, TimecodeFormat{25, false}, "100:00:00:00"},
      {86400, TimecodeFormat{29.97, true}, "24:00:00;00"},
      {2, TimecodeFormat{0.4, false}, "00:00:01:00"},
  };
  for (const Case& c : cases) {
    // Compares text exactly, so a value off by one frame fails. The message prints rate 0 for a
    // case without a format, since there is no rate to read.
    EXPECT_EQ(util::format_timecode(c.seconds, c.format), c.text)
        << c.seconds << " s at " << (c.format ? c.format->frame_rate : 0);
  }
}

// Decodes options that should be accepted. It uses EXPECT because GoogleTest's ASSERT macros need
// a function returning void; after a failure it returns defaults, so the caller still has a value
// to go on with.
ex::ExportOptions read_options(std::string_view text) {
  auto options = js::decode_text(text, ex::read_export_options);
  EXPECT_TRUE(options) << text << ": " << options.error();
  return options ? *options : ex::ExportOptions{};
}

// Decodes options that should be refused and returns the message. If the text is accepted after
// all, it returns an empty string, so the caller's search for a phrase fails as well.
std::string options_error(std::string_view text) {
  auto options = js::decode_text(text, ex::read_export_options);
  EXPECT_FALSE(options) << text;
  return options ? "" : options.error().text();
}

// The reader takes an object or a positional array. Fields left out keep their defaults, while a
// wrong type, spelling, range or length is an error and is not replaced by a default.
TEST(ExportOptions, ReadsDefaultsArraysAndRefusesWrongValues) {
  const ex::ExportOptions defaults = read_options("{}");
  EXPECT_EQ(defaults.offsetSeconds, 0);
  EXPECT_TRUE(defaults.includeSpeakerNames && defaults.colorSpeakers);
  EXPECT_FALSE(defaults.includeEndTimecode);
  EXPECT_EQ(defaults.privacy, ex::PrivacyMode::Coded);
  EXPECT_EQ(defaults.codeTable, ex::CodeTableMode::None);
  EXPECT_FALSE(defaults.timecode);
  // The unknown key "other" is passed over and does not make the options invalid.
  EXPECT_EQ(read_options(R"({"privacy":"blocked","other":1})").privacy, ex::PrivacyMode::Blocked);
  // Array elements fill the fields by position: 10 is the offset and false is the speaker names.
  // The array stops there, so colorSpeakers keeps its default of true.
  const ex::ExportOptions array = read_options("[10, false]");
  EXPECT_EQ(array.offsetSeconds, 10.0);
  EXPECT_FALSE(array.includeSpeakerNames);
  EXPECT_TRUE(array.colorSpeakers);
  EXPECT_EQ(read_options(R"({"offsetSeconds":5})").offsetSeconds, 5.0);
  // A number inside quotes is not converted.
  EXPECT_NE(options_error(R"({"offsetSeconds":"5"})").find("invalid type"), std::string::npos);
  // Mode names are matched with their case, so "Coded" is refused although "coded" is valid.
  EXPECT_NE(options_error(R"({"privacy":"Coded"})").find("unknown variant"), std::string::npos);
  // Times are written in hours and minutes: an offset past a day either way is refused by name.
  for (const char* offset : {"1e308", "-1e308", "86400", "-86400"}) {
    EXPECT_NE(options_error(std::string(R"({"offsetSeconds":)") + offset + "}")
                  .find("offsetSeconds: a number of seconds above -86400 and below 86400"),
              std::string::npos)
        << offset;
  }
  // The bounds themselves are refused above, but half a second inside them is accepted and the
  // fraction is kept.
  EXPECT_EQ(read_options(R"({"offsetSeconds":-86399.5})").offsetSeconds, -86399.5);
  EXPECT_NE(options_error(R"({"codeTable":"code"})").find("unknown variant"), std::string::npos);
  // A repeated key is refused even when both values agree.
  EXPECT_NE(options_error(R"({"privacy":"coded","privacy":"coded"})").find("duplicate field"),
            std::string::npos);
  // A null does not stand for the defaults; only an empty object or a shorter array leaves fields
  // out.
  EXPECT_NE(options_error("null").find("struct ExportOptions"), std::string::npos);
  EXPECT_NE(options_error("[0,true,true,false,\"coded\",\"none\",1]").find("length"),
            std::string::npos);
}

// The project's offset is added to the one in the options, and a timecode format is set along with
// it. When the offset can't be used, neither happens.
TEST(ExportOptions, ProjectTimecodeAppliesOnlyToAUsableOffset) {
  struct Case {
    bool enabled;
    std::optional<double> offset;
    std::optional<double> rate;
    double expect_offset;
    std::optional<double> expect_rate;
  };
  // An offset counts when it is enabled, present, finite and not negative: 10 + 3600 gives 3610.
  // Zero counts too, so it still turns the timecode on. A missing, zero or NaN rate becomes 25 and
  // does not cancel the offset, as the last row shows with 1 + 10 = 11.
  const Case cases[] = {
      {true, 3600, std::nullopt, 3610, 25},
      {true, 3600, 29.97, 3610, 29.97},
      {true, 0, 0, 10, 25},
      {true, -5, 25, 10, std::nullopt},
      {false, 3600, 25, 10, std::nullopt},
      {true, std::nullopt, 25, 10, std::nullopt},
      {true, INFINITY, 25, 10, std::nullopt},
      {true, 1, NAN, 11, 25},
  };
  for (const Case& c : cases) {
    db::JobRow job;
    job.timecode_offset_enabled = c.enabled;
    job.timecode_offset_seconds = c.offset;
    job.timecode_frame_rate = c.rate;
    ex::ExportOptions options;
    options.offsetSeconds = 10;
    const ex::ExportOptions merged = ex::apply_project_timecode(options, job);
    EXPECT_EQ(merged.offsetSeconds, c.expect_offset);
    EXPECT_EQ(merged.timecode.has_value(), c.expect_rate.has_value());
    // A failed EXPECT does not stop the test, so both optionals are checked again before they are
    // read.
    if (merged.timecode && c.expect_rate) {
      EXPECT_EQ(merged.timecode->frame_rate, *c.expect_rate);
    }
  }
}

// Format names take no trimming and no change of case: "TXT" and "docx " with a trailing space are
// both refused.
TEST(ExportFormats, ReadByExactNameOnly) {
  EXPECT_EQ(*js::decode_text("\"maxqda_docx\"", ex::read_export_format),
            ex::ExportFormat::MaxqdaDocx);
  EXPECT_FALSE(js::decode_text("\"TXT\"", ex::read_export_format));
  EXPECT_FALSE(js::decode_text("\"docx \"", ex::read_export_format));
  EXPECT_EQ(ex::format_member(ex::ExportFormat::MaxqdaDocx), "MaxqdaDocx");
  // MaxqdaDocx has no remembered path of its own, so exporting it must not be recorded as a plain
  // Docx export.
  EXPECT_FALSE(ex::remembered_export(ex::ExportFormat::MaxqdaDocx));
  EXPECT_EQ(*ex::remembered_export(ex::ExportFormat::Docx), db::RememberedExport::docx);
}

TEST(SafeFileName, KeepsNamesRecognisable) {
  // Separators, reserved characters and control characters each become one underscore, and the
  // two-byte control character U+0080 also gives one. Spaces and dots at the end are dropped but a
  // leading dot stays, so "../.." turns into ".._.." and then ".._". White space at the ends is
  // removed, not replaced, which is why a tab and a newline alone leave nothing and fall back to
  // "transcript". A no-break space inside a name is kept.
  const std::pair<std::string, std::string> cases[] = {
      {"Weekly sync: Q3/Q4?", "Weekly sync_ Q3_Q4_"},
      {"  Interview 12.  ", "Interview 12"},
      {"a<b>c|d", "a_b_c_d"},
      {"C:\\Temp\\x", "C__Temp_x"},
      {".hidden", ".hidden"},
      {"", "transcript"},
      {"\t\n", "transcript"},
      {"...", "transcript"},
      {" . . ", "transcript"},
      {"???", "___"},
      {"a\tb", "a_b"},
      {"x\xC2\x80y", "x_y"},
      {"../..", ".._"},
      {"Notes\xC2\xA0"
       "2024",
       "Notes\xC2\xA0"
       "2024"},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(util::sanitize_file_name(name), safe) << name;
}

// The limit is in bytes and includes the suffix. The stem gives way, the suffix stays whole, and a
// cut must not fall inside what a reader sees as one character.
TEST(SafeFileName, LongNamesAreCutAtACharacterEndToFitTheLimit) {
  const std::string e_acute = "e\xCC\x81";  // e and a combining accent: one character
  // Two emoji of four bytes each and a three-byte joiner make 11 bytes. With "ab" and ".t" that is
  // 15: a limit of 15 keeps the pair and a limit of 12 drops it whole.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // joined emoji
  struct Case {
    std::string stem;
    std::string suffix;
    std::size_t limit;
    std::string fitted;
  } cases[] = {
      {"short", ".txt", 255, "short.txt"},
      {std::string(251, 'a'), ".txt", 255, std::string(251, 'a') + ".txt"},
      {std::string(252, 'a'), ".txt", 255, std::string(251, 'a') + ".txt"},
      {"abc" + e_acute + "x", ".t", 7, "abc.t"},
      {"ab" + family + "z", ".t", 12, "ab.t"},
      {"ab" + family + "z", ".t", 15, "ab" + family + ".t"},
      {"abc. x", ".t", 7, "abc.t"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", "", 5, "\xC3\xA9\xC3\xA9"},
  };
  // In the "abc. x" case the limit of 7 leaves five bytes for the stem, "abc. ", and the dot and
  // space now at its end are trimmed again. With the combining accent, five bytes would end on a
  // bare "e", so that letter goes too.
  for (const Case& c : cases) {
    const std::string fitted = util::fit_file_name(c.stem, c.suffix, c.limit);
    EXPECT_EQ(fitted, c.fitted) << c.stem;
    EXPECT_LE(fitted.size(), c.limit);
  }
  // Holds where the temporary folder's file system takes names of 255 bytes, as the common Linux
  // ones do.
  EXPECT_EQ(util::file_name_limit(fs::temp_directory_path()), 255u);
}

// Directory order is unspecified, so the names are sorted to be comparable with a fixed list.
// Hidden files are listed too, which lets the tests notice a temporary file left behind.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Looks at the folder as well as the content, because a stray temporary would not show in the
// target file.
TEST(AtomicWrite, ReplacesWholeFilesAndLeavesNothingBehindOnFailure) {
  TempDir dir;
  const fs::path target = dir / "notes.txt";
  ASSERT_TRUE(ex::write_file_atomically(target, "a longer first content"));
  // The second content is shorter than the first, so a write over the old bytes in place would
  // leave a tail of them.
  ASSERT_TRUE(ex::write_file_atomically(target, "short"));
  EXPECT_EQ(read_file(target), "short");
  ASSERT_TRUE(ex::write_file_atomically(target, ""));
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"notes.txt"});

  // A bare name has no parent path, and the temporary file has to be created in the target's
  // folder. The write is refused instead of falling back to the current directory.
  EXPECT_EQ(ex::write_file_atomically("notes.txt", "x").error().text(),
            "no parent directory for notes.txt");
  const auto missing = ex::write_file_atomically(dir / "absent" / "x.txt", "x");
  EXPECT_TRUE(
      missing.error().text().starts_with("create temp file in " + (dir / "absent").string() + ": "))
      << missing.error();
  // The writer does not create the missing folder; callers that want one make it first.
  EXPECT_FALSE(fs::exists(dir / "absent"));

  fs::create_directory(dir / "folder");
  fs::create_directory(dir / "folder" / "inner");
  // A file can't be renamed onto a directory, so this write fails at its last step, when the
  // temporary already exists. The listing below shows that it was removed again.
  const auto onto_folder = ex::write_file_atomically(dir / "folder", "x");
  EXPECT_TRUE(onto_folder.error().text().starts_with("finalize " + (dir / "folder").string() +
                                                     ": failed to persist temporary file: "))
      << onto_folder.error();
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"folder", "notes.txt"}));
}

// A write killed between the content and the rename (here: a child that ends without any
// clean-up) leaves its temporary and its note; the next start's sweep removes exactly that file.
TEST(AtomicWrite, AWriteKilledBeforeTheRenameLeavesNothingAfterTheSweep) {
  TempAppDirs dirs;
  const fs::path chosen = dirs / "Documents";
  fs::create_directories(chosen);
  write_file(chosen / "mine.txt", "the user's");
  // The name looks like a temporary of the program but no note mentions it. The sweep must go by
  // the notes and not by the pattern of a name.
  write_file(chosen / ".tmpAbCdEf", "the user's own hidden file");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The content is 1 MiB. `_exit` runs no destructors, so the staged file can't tidy up after
    // itself, just as in a process that is killed. The exit code tells the parent whether staging
    // worked.
    auto staged = ex::StagedFile::write(chosen / "export.txt", std::string(1 << 20, 'x'));
    ::_exit(staged ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Without this check a child that failed to stage would leave nothing to sweep, and the checks
  // after it would say little about the sweep.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The two files of the user and the orphaned temporary.
  EXPECT_EQ(folder_names(chosen).size(), 3u);
  const fs::path notes = util::noted_files_dir(util::app_data_dir());
  EXPECT_EQ(folder_names(notes).size(), 1u);

  // The sweep is given the folder of notes, not the export folder; the notes lead it to files
  // anywhere. It deletes the noted file and the note itself.
  util::sweep_noted_files(notes);
  EXPECT_EQ(folder_names(chosen), (std::vector<std::string>{".tmpAbCdEf", "mine.txt"}));
  EXPECT_TRUE(folder_names(notes).empty());
  // Dropped unplaced, a staged file goes with its note; placed, it leaves no note.
  {
    // The braces around this end the object's life without a placing, so its destructor does the
    // clean-up.
    auto dropped = ex::StagedFile::write(chosen / "dropped.txt", "x");
    ASSERT_TRUE(dropped) << dropped.error();
  }
  ASSERT_TRUE(ex::write_file_atomically(chosen / "kept.txt", "kept"));
  EXPECT_EQ(folder_names(chosen), (std::vector<std::string>{".tmpAbCdEf", "kept.txt", "mine.txt"}));
  EXPECT_TRUE(folder_names(notes).empty());
}

// Files and folders made for the user in their own folders follow the umask the user started the
// program with; in the program's own folder they stay private.
TEST(AtomicWrite, FilesForTheUserTakeTheUsersModeAndTheProgramsStayPrivate) {
  TempAppDirs dirs;
  // The remembered mask is shared by the whole process, so it is saved here and put back at the
  // end for the tests that follow.
  const mode_t before = util::user_umask();
  // Files start from 0666 and folders from 0777, less the mask: 022 gives 0644 and 0755, 002 gives
  // 0664 and 0775, and 077 gives 0600 and 0700.
  for (const mode_t mask : {mode_t{022}, mode_t{002}, mode_t{077}}) {
    util::remember_user_umask(mask);
    // Each mask gets a folder of its own, since one made in an earlier round would keep its
    // earlier mode. The number in the name is decimal: 022 becomes "Documents-18". Several levels
    // are missing, so the modes of folders made on the way are tested too.
    const fs::path chosen = dirs / ("Documents-" + std::to_string(mask)) / "new" / "deeper";
    ASSERT_TRUE(util::make_requested_dirs(chosen));
    ASSERT_TRUE(ex::write_file_atomically(chosen / "talk.txt", "x"));
    auto mode = [](const fs::path& p) {
      struct stat info {};
      EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
      return info.st_mode & 0777;
    };
    EXPECT_EQ(mode(chosen / "talk.txt"), 0666u & ~mask) << mask;
    EXPECT_EQ(mode(chosen), 0777u & ~mask) << mask;
    // The folder in between must follow the mask like the last one, or others could be kept out of
    // a path whose end is open to them.
    EXPECT_EQ(mode(chosen.parent_path()), 0777u & ~mask) << mask;
    // The same two calls as for the user's folder are used here, so it is the place under the app
    // data folder that makes the file private. With mask 022 the result is 0600 and not 0644.
    const fs::path own = util::app_data_dir() / "exports" / "j1";
    ASSERT_TRUE(util::make_private_dir(util::app_data_dir()));
    ASSERT_TRUE(util::make_requested_dirs(own));
    ASSERT_TRUE(ex::write_file_atomically(own / "talk.txt", "x"));
    EXPECT_EQ(mode(own / "talk.txt"), 0600u) << mask;
  }
  util::remember_user_umask(before);
}

// Builds a segment with the fixed id 7, which the occurrence overrides in the privacy cases refer
// to. Without the last argument the segment has no word timings.
db::SegmentRow segment(double start, double end, std::string text, std::string words = "") {
  db::SegmentRow s;
  s.id = 7;
  s.start_seconds = start;
  s.end_seconds = end;
  s.text = std::move(text);
  s.words_json = std::move(words);
  return s;
}

TEST(Cues, SplitLongSegmentsByWordsElseEvenlyByTokens) {
  // Exactly seven seconds is still one cue; the split starts above that.
  EXPECT_EQ(ex::split_segment_into_cues(segment(0, 7.0, " one cue "), "A").size(), 1u);
  // With word times, a cue is filled until the next word would take it past seven seconds. "a b"
  // ends at 6; adding "c" would end it at 9, so "c" opens a new cue at its own start.
  const auto by_words = ex::split_segment_into_cues(
      segment(0, 9, "a b c",
              R"([{"word":"a","start":0,"end":3},{"word":"b","start":3,"end":6},)"
              R"({"word":"c","start":6,"end":9}])"),
      "A");
  ASSERT_EQ(by_words.size(), 2u);
  EXPECT_EQ(by_words[0].text, "a b");
  EXPECT_EQ(by_words[1].start, 6);
  // Without word times, 20 s needs three cues of at most seven seconds. The nine tokens are shared
  // out three to a cue, and each cue lasts 20/3 s, so the second starts at about 6.67.
  const auto even = ex::split_segment_into_cues(segment(0, 20, "1 2 3 4 5 6 7 8 9"), "A");
  ASSERT_EQ(even.size(), 3u);
  EXPECT_EQ(even[0].text, "1 2 3");
  EXPECT_NEAR(even[1].start, 20.0 / 3, 1e-9);
  EXPECT_EQ(even[2].end, 20);
  // 21 s asks for three cues of 7 s, but four tokens at two to a cue fill just two of them. The
  // second therefore ends at 14 and not at the segment's end.
  const auto short_tail = ex::split_segment_into_cues(segment(0, 21, "a b c d"), "A");
  ASSERT_EQ(short_tail.size(), 2u);
  EXPECT_EQ(short_tail[1].end, 14);
}

// A quote or a comma puts the cell in quotes, and quotes inside are doubled. An empty cell stays
// empty and does not become a pair of quotes.
TEST(Csv, QuotesOnlyWhenNeeded) {
  EXPECT_EQ(ex::csv_quote("plain"), "plain");
  EXPECT_EQ(ex::csv_quote("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(ex::csv_quote(","), "\",\"");
  EXPECT_EQ(ex::csv_quote(""), "");
}

// A cell that begins with =, +, -, @, a tab or a carriage return gets an apostrophe in front,
// which makes a spreadsheet take it as text.
TEST(Csv, TextCellsThatASpreadsheetWouldRunAreWrittenAsText) {
  // The apostrophe is added before the CSV quoting, so it stands inside the quotes, as in the
  // carriage return row. Just the first character decides: "a=1" and " =1" are left alone.
  const std::pair<const char*, const char*> cases[] = {
      {"=1+1", "'=1+1"},
      {"+1+2", "'+1+2"},
      {"-3+4", "'-3+4"},
      {"@SUM(1;2)", "'@SUM(1;2)"},
      {"\t=1+1", "'\t=1+1"},
      {"\r=1+1", "\"'\r=1+1\""},
      {"=HYPERLINK(\"http://127.0.0.1/x\",\"a\")",
       "\"'=HYPERLINK(\"\"http://127.0.0.1/x\"\",\"\"a\"\")\""},
      {"a=1", "a=1"},
      {" =1", " =1"},
      {"", ""},
      {"x, y", "\"x, y\""},
  };
  for (const auto& [text, cell] : cases) EXPECT_EQ(ex::csv_text_cell(text), cell) << text;
}

// One run of the privacy step over a single segment. `count` is the number of replaced mentions
// expected for entity "a".
struct PrivacyCase {
  const char* name;
  std::vector<ex::PiiEntity> entities;
  // An override names the segment, the entity, the form in lower case and which occurrence is
  // meant, counted from 0, then whether to include it. With {7, "a", "anna", 1, false} the second
  // "Anna" stays and the first is still replaced.
  std::vector<ex::OccurrenceOverride> overrides;
  ex::PrivacyMode mode;
  const char* text;
  const char* expected;
  std::uint64_t count;
};

TEST(Privacy, ReplacesSureMentionsOfCodedEntitiesOnly) {
  using ex::EntityStatus;
  using ex::PiiCategory;
  // Builds the one entity most cases share, so that they differ in status and in whether the form
  // may be replaced without a decision on each occurrence.
  const auto anna = [](EntityStatus status, bool safe = true) {
    return entity("a", "P1", std::nullopt, PiiCategory::PERSON, status, {"Anna"}, safe);
  };
  // Blocked mode draws one block for each character of the code or label, not of the name: "Anna"
  // gives two blocks for P1 and six for Client, so the length of the name doesn't show. A label of
  // spaces counts as no label and the code is used. The emoji before "Anna" takes two UTF-16 units
  // but four bytes, so a mix-up of offsets would cut in the wrong place.
  const PrivacyCase cases[] = {
      {"coded",
       {anna(EntityStatus::coded)},
       {},
       ex::PrivacyMode::Coded,
       "Anna met Anna.",
       "P1 met P1.",
       2},
      {"original",
       {anna(EntityStatus::coded)},
       {},
       ex::PrivacyMode::Original,
       "Anna met Anna.",
       "Anna met Anna.",
       0},
      {"excluded occurrence",
       {anna(EntityStatus::coded)},
       {{7, "a", "anna", 1, false}},
       ex::PrivacyMode::Coded,
       "Anna met Anna.",
       "P1 met Anna.",
       1},
      {"suggested",
       {anna(EntityStatus::suggested)},
       {},
       ex::PrivacyMode::Coded,
       "Anna met Anna.",
       "Anna met Anna.",
       0},
      {"not sweep-safe",
       {anna(EntityStatus::coded, false)},
       {},
       ex::PrivacyMode::Coded,
       "Anna met Anna.",
       "Anna met Anna.",
       0},
      {"included unsure occurrence",
       {anna(EntityStatus::coded, false)},
       {{7, "a", "anna", 0, true}},
       ex::PrivacyMode::Coded,
       "Anna met Anna.",
       "P1 met Anna.",
       1},
      {"blocked by code length",
       {anna(EntityStatus::coded)},
       {},
       ex::PrivacyMode::Blocked,
       "\xF0\x9F\x98\x80 Anna",
       "\xF0\x9F\x98\x80 \u2588\u2588",
       1},
      {"label",
       {entity("a", "P3", "Client", PiiCategory::PERSON, EntityStatus::coded, {"Anna"})},
       {},
       ex::PrivacyMode::Blocked,
       "Anna",
       "\u2588\u2588\u2588\u2588\u2588\u2588",
       1},
      {"blank label",
       {entity("a", "P3", "   ", PiiCategory::PERSON, EntityStatus::coded, {"Anna"})},
       {},
       ex::PrivacyMode::Coded,
       "Anna",
       "P3",
       1},
  };
  for (const PrivacyCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestRegistry registry(std::nullopt);
    ex::PrivacyInputs inputs{c.entities, c.overrides};
    // The segments are changed in place, so each case builds a fresh one.
    std::vector<db::SegmentRow> segments = {segment(0, 2, c.text)};
    const ex::PrivacyOutcome outcome =
        ex::apply_privacy_to_segments(segments, inputs, c.mode, &registry);
    EXPECT_EQ(segments[0].text, c.expected);
    const auto count = outcome.mention_counts.find("a");
    // An entity without replacements may be absent from the map, which counts as 0 here.
    EXPECT_EQ(count == outcome.mention_counts.end() ? 0 : count->second, c.count);
  }
}

// The word list is a second copy of what was said, so a replacement in the text alone would leave
// the name there.
TEST(Privacy, WordsNeverKeepACodedNameAndUnsureFormsAreReported) {
  TestRegistry registry(std::nullopt);
  ex::PrivacyInputs inputs = seeded_registry();
  // The words do not match the text, so the replacement overlaps no word: they are rebuilt.
  std::vector<db::SegmentRow> segments = {segment(
      10, 12, "Ana Lima and ana",
      R"([{"word":"Anna-Lima","start":0,"end":0.1},{"word":"and","start":0.2,"end":0.3}])")};
  const ex::PrivacyOutcome outcome =
      ex::apply_privacy_to_segments(segments, inputs, ex::PrivacyMode::Coded, &registry);
  EXPECT_EQ(segments[0].text, "P1 and ana");
  EXPECT_EQ(segments[0].words_json.find("Lima"), std::string::npos) << segments[0].words_json;
  const auto words = db::parse_words_json(segments[0].words_json);
  ASSERT_TRUE(words);
  // The words are now those of the new text, "P1", "and" and "ana", instead of the two stored
  // ones.
  ASSERT_EQ(words->size(), 3u);
  EXPECT_EQ((*words)[0].word, "P1");
  // Rebuilt words take their times from the segment, which starts at 10; the old first word
  // started at 0.
  EXPECT_DOUBLE_EQ((*words)[0].start, 10.0);
  // The lower-case "ana" is left in the text because it is not a sure mention, and it is reported
  // so that the caller can tell the user.
  EXPECT_EQ(outcome.unreplaced_forms, std::set<std::string>{"ana"});
  // Names of projects and files go through the same replacement as text, and Original mode leaves
  // them as they are.
  EXPECT_EQ(ex::apply_privacy_to_name("Ana Lima notes", inputs, ex::PrivacyMode::Coded, &registry),
            "P1 notes");
  EXPECT_EQ(
      ex::apply_privacy_to_name("Ana Lima notes", inputs, ex::PrivacyMode::Original, &registry),
      "Ana Lima notes");
}

TEST(Privacy, SpeakersAreRenamedOnlyAfterCodedPersons) {
  TestRegistry registry(std::nullopt);
  // Both entities carry the speaker's name, and the organisation comes first. A lookup that took
  // the first match of any category would give ORG1.
  std::vector<ex::PiiEntity> entities = {entity("o", "ORG1", std::nullopt, ex::PiiCategory::ORG,
                                                ex::EntityStatus::coded, {"Anna Schmidt"}),
                                         entity("p", "P1", std::nullopt, ex::PiiCategory::PERSON,
                                                ex::EntityStatus::coded, {"Anna Schmidt"})};
  // The spaces around the name are there to show that matching ignores them.
  const std::vector<db::SpeakerRow> speakers = {{"j", "S0", " Anna Schmidt ", "#fff"},
                                                {"j", "S1", "Bob", std::nullopt}};
  const auto coded =
      ex::apply_privacy_to_speakers(speakers, entities, ex::PrivacyMode::Coded, &registry);
  EXPECT_EQ(coded[0].display_name, "P1");
  EXPECT_EQ(coded[0].color, "#fff");
  EXPECT_EQ(coded[1].display_name, "Bob");
  // Removes the person and leaves the organisation. The speaker now keeps the original name,
  // spaces included, since trimming serves the comparison and does not alter the result.
  entities.pop_back();
  EXPECT_EQ(ex::apply_privacy_to_speakers(speakers, entities, ex::PrivacyMode::Coded, &registry)[0]
                .display_name,
            " Anna Schmidt ");
}

TEST(CodeTable, ListsCodedEntitiesInOrderWithTheirCounts) {
  ex::PrivacyInputs inputs = seeded_registry();
  // Puts the entities in the opposite order to the one expected, so the table must do its own
  // ordering. There is no count for the second entity, and its row must still appear, with 0.
  std::swap(inputs.entities[0], inputs.entities[1]);
  const std::map<std::string, std::uint64_t> counts = {{"e1", 2}};
  EXPECT_EQ(ex::render_code_table(inputs.entities, counts, ex::CodeTableMode::Codes),
            "Code,Category,Mentions\nP1,person,2\nClient,org,0\n");
  EXPECT_EQ(ex::render_code_table(inputs.entities, counts, ex::CodeTableMode::Full),
            "Code,Category,Mentions,Original,Also written as\nP1,person,2,Ana Lima,Ana\n"
            "Client,org,0,Acme,ACME Ltd\n");
  // After the swap, index 0 is the Acme entity. Its label and its second variant both begin like
  // formulas, so each column has to be written as a text cell. The row also stays second although
  // "=" sorts before "P", so the order does not come from the text shown in the first column.
  inputs.entities[0].label = "=2*3+cmd|'/C calc'!A0";
  inputs.entities[0].variants[1].text = "+Acme Ltd";
  EXPECT_EQ(ex::render_code_table(inputs.entities, counts, ex::CodeTableMode::Full),
            "Code,Category,Mentions,Original,Also written as\nP1,person,2,Ana Lima,Ana\n"
            "'=2*3+cmd|'/C calc'!A0,org,0,Acme,'+Acme Ltd\n");
}

TEST(TextRanges, CountUtf16UnitsAndRewriteWords) {
  // The emoji takes UTF-16 units 0 and 1 and the space takes 2, so the range from 3 up to 4 is the
  // letter "a". Counted in bytes it would fall inside the emoji.
  EXPECT_EQ(ex::replace_utf16_range("\xF0\x9F\x98\x80 ab", 3, 4, "X"), "\xF0\x9F\x98\x80 Xb");
  // An empty range changes nothing; it is not an insertion.
  EXPECT_EQ(ex::replace_utf16_range("abc", 2, 2, "X"), "abc");
  // An end past the text is cut back to the text's length.
  EXPECT_EQ(ex::replace_utf16_range("abc", 1, 99, "X"), "aX");
  const std::vector<db::Word> words = {{"a", 0, 1, 0.5}, {"b", 1, 2, 0.5}, {"c", 2, 3, 0.5}};
  // Replacement times are in milliseconds and word times in seconds. 500 to 1500 overlaps "a" and
  // "b", so one word from 0 to 2 takes their place, without a confidence because nobody recognised
  // it. 9000 to 9500 meets no word, and the flag false tells the caller that the words still need
  // another treatment.
  const auto replaced =
      ex::apply_word_replacements(words, {{500, 1500, "[R]"}, {9000, 9500, "[S]"}});
  ASSERT_EQ(replaced.words.size(), 2u);
  EXPECT_EQ(replaced.words[0].word, "[R]");
  EXPECT_EQ(replaced.words[0].end, 2);
  EXPECT_FALSE(replaced.words[0].confidence);
  EXPECT_EQ(replaced.took_words, (std::vector<bool>{true, false}));
}

// A confirmed span is marked in the text and in the words: by its times when it has them, and
// by words made again from the marked text when it has none, so no word keeps what it hid.
TEST(RedactionMarkers, MarkTheWordsByTimesElseRemakeThemFromTheText) {
  const std::string text = "Call 555-0100 now";
  const std::vector<db::Word> words = {
      {"Call", 0, 1, 0.9}, {"555-0100", 1, 2, 0.9}, {"now", 2, 3, 0.9}};
  struct Case {
    const char* name;
    std::optional<std::int64_t> start_ms, end_ms;
    std::vector<std::string> words;
  };
  // With times, the marker replaces the overlapped word and stays one word, its space included.
  // Without them, the marked text is split at spaces, so the same marker becomes two words.
  const std::vector<Case> cases = {
      {"timed", 1000, 2000, {"Call", "[REDACTED phone]", "now"}},
      {"untimed", std::nullopt, std::nullopt, {"Call", "[REDACTED", "phone]", "now"}},
  };
  for (const Case& c : cases) {
    db::SegmentRow segment;
    segment.id = 3;
    segment.start_seconds = 0;
    segment.end_seconds = 3;
    segment.text = text;
    segment.words_json = ex::write_words_json(words);
    db::RedactionRow row;
    row.segment_id = 3;
    // The number begins after "Call " at 5 and has eight characters; the end, 13, is exclusive.
    row.start_char = 5;
    row.end_char = 13;
    row.start_ms = c.start_ms;
    row.end_ms = c.end_ms;
    row.entity_type = "phone";
    row.user_confirmed = true;
    std::vector<db::SegmentRow> segments = {segment};
    ex::apply_redaction_markers(segments, {row});
    EXPECT_EQ(segments[0].text, "Call [REDACTED phone] now") << c.name;
    auto marked = ex::read_words_json(segments[0].words_json);
    ASSERT_TRUE(marked) << c.name;
    std::vector<std::string> shown;
    for (const db::Word& w : *marked) shown.push_back(w.word);
    EXPECT_EQ(shown, c.words) << c.name;
  }
}

// Adds a switch to the shared export fixture. GoogleTest builds a new fixture object for each
// test, so a test that sets it does not affect the next.
class ExportSteps : public ExportTest {
 protected:
  bool deleted_ = false;  // the job is deleted in the middle of each export
};

// The words reader takes the stored compact form by hand and everything else through the general
// reader: both roads must give the same words, and refuse the same texts.
TEST(TextRanges, WordsReadAsTheGeneralReaderReadsThem) {
  // The list has no expected outcomes, since agreement between the readers is what counts. It
  // mixes key order, escapes, exponents, spacing and unknown keys with repeated or missing keys,
  // malformed numbers, cut-off text and a byte that is not UTF-8.
  const std::vector<std::string> texts = {
      R"([])",
      R"([{"word":"Hello","start":0.5,"end":1.25,"confidence":0.9}])",
      R"([{"confidence":null,"end":2,"start":1,"word":"keys in any order"}])",
      R"([{"word":"no confidence","start":1e1,"end":1.5E+1},{"word":"b","start":-2,"end":3e-2}])",
      R"([{"word":"caf\u00e9","start":0,"end":0.1}])",
      "[{\"word\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\",\"start\":0,\"end\":0.1}]",
      R"([{"word":"a \"quoted\" word","start":0,"end":1}])",
      R"([ {"word": "spaced", "start": 0, "end": 1} ])",
      R"([{"word":"extra","start":0,"end":1,"speaker":"SPEAKER_00"}])",
      R"([{"word":"big","start":123456789012345678901234567890,"end":1}])",
      R"([{"word":"twice","word":"again","start":0,"end":1}])",
      R"([{"word":"no end","start":0}])",
      R"([{"word":"text start","start":"0","end":1}])",
      R"([{"word":"leading zero","start":01,"end":1}])",
      R"([{"word":"bare point","start":1.,"end":1}])",
      R"([{"word":"trailing","start":0,"end":1}] x)",
      R"([{"word":"open","start":0,"end":1})",
      "[{\"word\":\"bad \xff byte\",\"start\":0,\"end\":1}]",
      R"({"word":"not a list","start":0,"end":1})",
      "",
  };
  for (const std::string& text : texts) {
    auto mine = ex::read_words_json(text);
    auto general = db::parse_words_json(text);
    // Stops the test on a disagreement, so after the next line both results hold words and can be
    // read.
    ASSERT_EQ(mine.has_value(), general.has_value()) << text;
    if (!mine) continue;
    ASSERT_EQ(mine->size(), general->size()) << text;
    for (std::size_t i = 0; i < mine->size(); ++i) {
      EXPECT_EQ((*mine)[i].word, (*general)[i].word) << text;
      // Compared exactly, not nearly: both readers must turn the same digits into the same double,
      // or a stored time could change with the road it took.
      EXPECT_EQ((*mine)[i].start, (*general)[i].start) << text;
      EXPECT_EQ((*mine)[i].end, (*general)[i].end) << text;
      EXPECT_EQ((*mine)[i].confidence, (*general)[i].confidence) << text;
    }
  }
}

// Runs the steps of an export in their order: load, work out the paths, write, then record the
// path.
TEST_F(ExportSteps, ExportWritesTheFileAndTheCodeTableAndRecordsThePath) {
  ex::ExportJobRequest request;
  request.job_id = "j1";
  request.format = ex::ExportFormat::Txt;
  request.options.codeTable = ex::CodeTableMode::Codes;
  ex::ExportInputs inputs = load(&registry_);
  auto paths = ex::prepare_export_paths(inputs, request, dirs_ / "data", &registry_);
  ASSERT_TRUE(paths) << paths.error();
  // The file name is made from the coded project name and then made fit for a file system, so it
  // carries P1 and an underscore.
  EXPECT_EQ(paths->main, dirs_ / "data" / "exports" / "j1" / "Interview P1 _ Café.txt");
  // Must come before the write, which moves `inputs` away and the job row with it.
  const ex::ExportOptions options = ex::apply_project_timecode(request.options, inputs.job);
  auto unreplaced =
      ex::write_export_files(*paths, std::move(inputs), options, request.format, &registry_);
  ASSERT_TRUE(unreplaced) << unreplaced.error();
  EXPECT_TRUE(read_file(paths->main).starts_with("[60:00] P1: Olá")) << read_file(paths->main);
  EXPECT_EQ(read_file(paths->code_table), "Code,Category,Mentions\nP1,person,3\nClient,org,2\n");
  ASSERT_TRUE(ex::set_export_path(conn_, db::RememberedExport::txt, "j1", paths->main.string()));
  // Each remembered format lands in its own column and leaves the others as they were.
  ASSERT_TRUE(ex::set_export_path(conn_, db::RememberedExport::vtt, "j1", "/x.vtt"));
  ASSERT_TRUE(ex::set_export_path(conn_, db::RememberedExport::docx, "j1", "/x.docx"));
  auto row = db::get_job_row(conn_, "j1");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->txt_path, paths->main.string());
  // No srt path was set for this job, so the column is still empty after three writes to its
  // neighbours.
  EXPECT_EQ((*row)->srt_path, std::nullopt);
  EXPECT_EQ((*row)->vtt_path, "/x.vtt");
  EXPECT_EQ((*row)->docx_path, "/x.docx");
  // An update that matches no job is an error, not a silent success.
  EXPECT_EQ(ex::set_export_path(conn_, db::RememberedExport::srt, "nope", "x").error().text(),
            "job not found: nope");
  EXPECT_EQ(ex::load_export_inputs(conn_, "nope", nullptr).error().text(), "job not found: nope");
  EXPECT_TRUE(ex::set_export_path(conn_, db::RememberedExport::srt, "nope", "x")
                  .error()
                  .is(ErrorCode::not_found));
  EXPECT_TRUE(ex::load_export_inputs(conn_, "nope", nullptr).error().is(ErrorCode::not_found));
  // A full destination path is used as given, without a name made from the project. The code table
  // goes beside it under the same stem.
  request.dest_path = (dirs_ / "chosen" / "mine.txt").string();
  auto chosen = ex::prepare_export_paths(load(&registry_), request, dirs_ / "data", &registry_);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->main, dirs_ / "chosen" / "mine.txt");
  EXPECT_EQ(chosen->code_table, dirs_ / "chosen" / "mine_code-table.csv");
  // Working out the paths also creates the destination folder; the atomic writer would refuse a
  // missing one.
  EXPECT_TRUE(fs::is_directory(dirs_ / "chosen"));
  // Comes last because each later load through this registry fails. The error must stop the load:
  // going on without entities would export the names uncoded.
  registry_.fail_with("read pii registry: broken");
  EXPECT_EQ(ex::load_export_inputs(conn_, "j1", &registry_).error().text(),
            "read pii registry: broken");
}

// A job deleted while its files were written gets none of them, in a format with a path column
// and in one without; the reply says why. While the job is there it gets its files and its path.
// A project name of the longest length a rename takes still exports, its file and the code
// table beside it cut to names the file system takes, keeping their extensions.
TEST_F(ExportSteps, AProjectNameOfTheLongestLengthExports) {
  // One byte and 127 two-byte letters make 255. The odd first byte puts the letters at odd
  // offsets, so several of the cuts below would split one if they counted bytes alone.
  std::string name = "x";
  while (name.size() < 255) name += "\xCE\xA9";  // Ω, two bytes
  ASSERT_EQ(name.size(), 255u);
  lib().update("jobs", {{"name", name}}, {{"id", "j1"}});
  for (ex::ExportFormat format : {ex::ExportFormat::Txt, ex::ExportFormat::Docx}) {
    ex::ExportJobRequest request;
    request.job_id = "j1";
    request.format = format;
    request.options.codeTable = ex::CodeTableMode::Codes;
    ex::ExportInputs inputs = load(&registry_);
    auto paths = ex::prepare_export_paths(inputs, request, dirs_ / "data", &registry_);
    ASSERT_TRUE(paths) << paths.error();
    const ex::ExportOptions options = ex::apply_project_timecode(request.options, inputs.job);
    auto written = ex::write_export_files(*paths, std::move(inputs), options, format, &registry_);
    ASSERT_TRUE(written) << written.error();
    // For .docx 250 bytes are left, which would split a letter, so the stem ends at 249. The code
    // table's ending takes 15 bytes, leaving 240, and its stem ends at 239.
    for (const fs::path& file : {paths->main, paths->code_table}) {
      const std::string file_name = file.filename().string();
      EXPECT_LE(file_name.size(), 255u) << file_name;
      EXPECT_TRUE(fs::is_regular_file(file)) << file_name;
      EXPECT_TRUE(file_name.starts_with("x\xCE\xA9\xCE\xA9"));
    }
    EXPECT_EQ(paths->main.extension(), "." + std::string(ex::format_extension(format)));
    EXPECT_TRUE(paths->code_table.string().ends_with("\xCE\xA9_code-table.csv"));
  }
}

// Staging and placing are called apart here, which leaves a gap in which the job can be deleted.
TEST_F(ExportSteps, AJobDeletedWhileItsFilesWereWrittenGetsNone) {
  const fs::path chosen = dirs_ / "Documents";
  // Exports job j1 into the chosen folder and returns the result of the placing. The staged files
  // belong to this lambda, so any left unplaced are cleaned up by the time it returns.
  auto export_to_chosen = [&](ex::ExportFormat format) -> Status {
    ex::ExportJobRequest request;
    request.job_id = "j1";
    request.format = format;
    request.options.codeTable = ex::CodeTableMode::Codes;
    request.dest_dir = chosen.string();
    ex::ExportInputs inputs = load(&registry_);
    auto paths = ex::prepare_export_paths(inputs, request, dirs_ / "data", &registry_);
    if (!paths) return fail(paths.error());
    auto staged =
        ex::stage_export_files(*paths, std::move(inputs), request.options, format, &registry_);
    if (!staged) return fail(staged.error());
    // The main file and the code table; neither has its final name yet.
    EXPECT_EQ(staged->files.size(), 2u);
    auto place = [&] {
      return ex::place_export_files(conn_, staged->files, ex::remembered_export(format), "j1",
                                    paths->main.string());
    };
    if (!deleted_) return place();
    // The deletion lands between the writing and the placing; rolled back after, for the next.
    EXPECT_TRUE(conn_.exec("BEGIN"));
    lib().erase("jobs", {{"id", "j1"}});
    // The result is kept so that the rollback runs before the return and the next format finds the
    // job again.
    const Status placed = place();
    EXPECT_TRUE(conn_.exec("ROLLBACK"));
    return placed;
  };
  for (const ex::ExportFormat format : {ex::ExportFormat::Docx, ex::ExportFormat::Json}) {
    ASSERT_TRUE(export_to_chosen(format)) << ex::format_name(format);
  }
  // Both main files and the code table they share.
  EXPECT_EQ(folder_names(chosen).size(), 3u);
  // Json was exported after Docx, so this also shows that the later export did not replace the
  // recorded docx path.
  const std::string recorded = lib().get("jobs", "docx_path", {{"id", "j1"}}).value_or("");
  EXPECT_TRUE(recorded.starts_with(chosen.string() + "/") && recorded.ends_with(".docx"))
      << recorded;
  // Clears the files of the first half, so that whatever the folder holds below would come from a
  // refused export.
  fs::remove_all(chosen);

  deleted_ = true;
  for (const ex::ExportFormat format : {ex::ExportFormat::Docx, ex::ExportFormat::Json}) {
    const Status placed = export_to_chosen(format);
    ASSERT_FALSE(placed) << ex::format_name(format);
    EXPECT_EQ(placed.error().text(), "job not found: j1");
    EXPECT_TRUE(placed.error().is(ErrorCode::not_found));
    // Neither a finished file nor a temporary may remain, and hidden names would be listed too.
    EXPECT_TRUE(folder_names(chosen).empty()) << ex::format_name(format);
  }
}

// Copying as text needs no file. With default options it must equal the stored sample byte for
// byte.
TEST_F(ExportSteps, TextExportMatchesTheTxtLayoutAndRefusesEmptyJobs) {
  ex::ExportJobTextRequest request{"j1", {}};
  auto text = ex::export_job_text(conn_, request, &registry_);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, read_file(fs::path(TOLVANMERE_SOURCE_DIR) / "tests/fixtures/export/coded.txt"));
  // The job row stays while its segments go, so the error is about an empty job and not a missing
  // one.
  lib().erase("segments");
  EXPECT_EQ(ex::export_job_text(conn_, request, &registry_).error().text(),
            "job has no segments to copy");
}

TEST(ChatExport, NamesTheFileByTheSafeNameAndLocalTime) {
  TempDir dir;
  // Tokyo is nine hours ahead of UTC, so from 15:00 UTC its date is already the next day; a name
  // built from UTC would then differ.
  ScopedEnv tz("TZ", "Asia/Tokyo");
  // Makes the C library read the changed TZ before local times are computed.
  tzset();
  ex::ExportChatToDocxRequest request{"../../etc", "Weekly sync: Q3/Q4?", "q", "a", std::nullopt};
  auto path = ex::chat_export_path(request, dir.path());
  ASSERT_TRUE(path) << path.error();
  // The slashes in the id become underscores, which leaves one folder name directly under exports
  // instead of a path that climbs out of it.
  EXPECT_EQ(path->parent_path(), dir / "exports" / ".._.._etc");
  EXPECT_TRUE(path->filename().string().starts_with("Weekly sync_ Q3_Q4_-chat-"));
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y%m%d", &local);
  EXPECT_NE(path->filename().string().find(day), std::string::npos);
}

}  // namespace
}  // namespace tolvanmere::testing

namespace tolvanmere::testing {
namespace {

// Names from JSON must match exactly. Stored text is trimmed and read without regard to case, and
// a name it doesn't know gives no category instead of an error.
TEST(PiiCategories, ReadStrictlyFromJsonAndLenientlyFromStoredText) {
  namespace ex = exports;
  namespace js = util::json_strict;
  EXPECT_EQ(*js::decode_text("\"PERSON\"", ex::pii_category_from_name), ex::PiiCategory::PERSON);
  EXPECT_FALSE(js::decode_text("\"Person\"", ex::pii_category_from_name));
  EXPECT_FALSE(js::decode_text("\" PERSON\"", ex::pii_category_from_name));
  EXPECT_EQ(ex::parse_pii_category("Person"), ex::PiiCategory::PERSON);
  EXPECT_EQ(ex::parse_pii_category("  org "), ex::PiiCategory::ORG);
  EXPECT_EQ(ex::parse_pii_category("PHONE_NUMBER"), std::nullopt);
  EXPECT_EQ(ex::parse_pii_category(""), std::nullopt);

  const ex::Profile defaults = ex::default_category_configs();
  ASSERT_EQ(defaults.categories.size(), 11u);
  EXPECT_EQ(defaults.policy, ex::PiiPolicy::natural_persons);
  // Categories are checked by index, so their order in the default list is part of what is fixed
  // here.
  EXPECT_EQ(defaults.categories[4].prefix, "T");
  EXPECT_EQ(defaults.categories[10].prefix, "X");
  EXPECT_TRUE(defaults.categories[6].enabled);
  EXPECT_FALSE(defaults.categories[7].enabled);

  auto empty = js::decode_text("{}", ex::read_profile);
  ASSERT_TRUE(empty);
  // An empty object gives a profile without rules, not the default list; the defaults come in when
  // a rule is looked up and none is found.
  EXPECT_TRUE(empty->categories.empty());
  EXPECT_EQ(ex::category_rule_or_default(empty->categories, ex::PiiCategory::ORG).prefix, "ORG");
  // Two rules for one category are both kept, and the lookup takes the first, so the prefix is
  // "A". The unknown key "x" is ignored.
  auto twice =
      js::decode_text(R"({"categories":[{"category":"PERSON","enabled":false,"prefix":"A","x":1},)"
                      R"({"category":"PERSON","enabled":true,"prefix":"B"}]})",
                      ex::read_profile);
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(ex::category_rule_or_default(twice->categories, ex::PiiCategory::PERSON).prefix, "A");
  const auto missing =
      js::decode_text(R"({"category":"ORG","enabled":true})", ex::read_category_config);
  EXPECT_NE(missing.error().text().find("missing field `prefix`"), std::string::npos)
      << missing.error();
  EXPECT_FALSE(js::decode_text(R"({"policy":"everyone"})", ex::read_profile));
  // Writing keeps both rules in their order, drops the unknown key and writes out the policy,
  // which the input had left to its default.
  EXPECT_EQ(ex::write_profile(*twice).dump(),
            R"({"policy":"natural_persons","categories":[{"category":"PERSON","enabled":false,)"
            R"("prefix":"A"},{"category":"PERSON","enabled":true,"prefix":"B"}]})");
}

}  // namespace
}  // namespace tolvanmere::testing
