// Bundles built by hand to attack the importer: each is refused or contained with a clear
// message, nothing is written outside the library's folders, and the library stays sound.
#include <fstream>
#include <string>

#include "transfer/bundle_fixture.hpp"
#include "transfer/bundle_reader.hpp"
#include "util/sha256.hpp"

namespace tolvanmere::testing {
namespace {

namespace fs = std::filesystem;
namespace tr = transfer;

// Hashes in one update and returns the digest as hex text. The capitals check further down relies
// on hex() writing letters in lower case.
std::string sha_of(const std::string& bytes) {
  util::Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  return sha.hex();
}

std::string media_project(const std::string& job_id, const std::string& file_name,
                          std::uint64_t bytes, const std::string& sha) {
  return R"([{"job_id":")" + job_id + R"(","name":"Hostile","project_path":"projects/)" + job_id +
         R"(","media":{"path":"x","file_name":")" + file_name + R"(","bytes":)" +
         std::to_string(bytes) + R"(,"sha256":")" + sha + R"("}}])";
}

// "1,1,...,1": `count` values of two bytes each, the cheapest text for the most values.
std::string numbers(std::size_t count) {
  // A count of 3 gives "1,1,1", which is 5 bytes: two per value less the first comma. Zero gives
  // an empty string.
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) out += i ? ",1" : "1";
  return out;
}

// Kilobytes of a line of /proc/self/status ("VmRSS", "VmHWM").
std::uint64_t status_kb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon keeps a key from matching a longer name that begins the same way. After it come
    // padding, the number and " kB"; stoull skips the padding and stops at the unit.
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1));
  }
  // Zero stands for an unreadable file or an absent line, so callers must not take it for a
  // measurement.
  return 0;
}

// Flattens an import's result into plain strings. A whole failure leaves the other two fields
// empty, and a project's record leaves whole_failure empty.
struct Outcome {
  std::string whole_failure;  // the import failed as a whole
  std::string project_error;  // the first project's error record
  std::string status;
};

class HostileBundleTest : public BundleTest {
 protected:
  // Imports the bundle and reports on the first project alone, so a test with several projects has
  // to call import itself.
  Outcome run(const fs::path& bundle) {
    auto results = import({bundle.string()});
    if (!results) return {results.error().text(), "", ""};
    // An import that succeeds with no projects gets the status "none" and no error text, so a case
    // expecting a message still fails on it.
    if (results->empty()) return {"", "", "none"};
    return {"", (*results)[0].error.value_or(""),
            std::string(tr::import_status_name((*results)[0].status))};
  }
};

// The cases share one target library and one media folder and use different job ids, so the checks
// after the loop cover what any of them left behind.
TEST_F(HostileBundleTest, EachHostileBundleIsRefusedOrContained) {
  // The media cases declare these 5000 bytes correctly, except the one that declares 10, so a size
  // mismatch cannot hide the reason under test.
  const std::string media = std::string(5000, 'm');
  const fs::path outside = dirs_ / "outside";
  fs::create_directories(outside);
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string expected;  // found in the whole failure or the project's error
  };
  // The sizes sit just past the limits in the messages: 40 MiB of spaces against 16 MiB for the
  // manifest, 300 MiB against 256 MiB for a project, 100 levels against 64, and 2,100,000 values
  // against 2,000,000. Spaces after the manifest are valid JSON, so only the size can refuse it.
  // The bundles with an absolute name and with ".." do hold an entry under the declared name, yet
  // "missing" is expected: the declared name must not be used for the lookup as it stands.
  const std::vector<Case> cases = {
      {"climbing entry and job id",
       {{"../../x", "pwned"},
        {"projects/../../x/project.json", minimal_project("../../x")},
        {"manifest.json",
         manifest_json(R"([{"job_id":"../../x","name":"H","project_path":"projects/../../x"}])")}},
       "bundle contains an unsafe job id: ../../x"},
      {"absolute names",
       {{(outside / "abs").string(), "pwned"},
        {"projects/j1/project.json", minimal_project("j1")},
        {"projects/j1/media/" + (outside / "abs").string(), media},
        {"manifest.json",
         manifest_json(media_project("j1", (outside / "abs").string(), 5000, sha_of(media)))}},
       "bundle is missing projects/j1/media/"},
      {"zip bomb manifest",
       {{"manifest.json", manifest_json("[]") + std::string(40u * 1024 * 1024, ' ')}},
       "the entry holds more than 16777216 bytes"},
      {"zip bomb project",
       {{"projects/j2/project.json", std::string(300u * 1024 * 1024, ' ')},
        {"manifest.json",
         manifest_json(R"([{"job_id":"j2","name":"H","project_path":"projects/j2"}])")}},
       "more than 268435456 bytes"},
      {"wrong digest",
       {{"projects/j3/project.json", minimal_project("j3")},
        {"projects/j3/media/a.wav", media},
        {"manifest.json", manifest_json(media_project("j3", "a.wav", 5000, std::string(64, 'a')))}},
       "is corrupt \u2014 checksum mismatch"},
      {"media larger than declared",
       {{"projects/j4/project.json", minimal_project("j4")},
        {"projects/j4/media/a.wav", media},
        {"manifest.json", manifest_json(media_project("j4", "a.wav", 10, ""))}},
       "larger than its manifest says"},
      {"deeply nested project",
       {{"projects/j6/project.json", std::string(100, '[') + std::string(100, ']')},
        {"manifest.json",
         manifest_json(R"([{"job_id":"j6","name":"H","project_path":"projects/j6"}])")}},
       "read projects/j6/project.json: the document nests deeper than 64 levels"},
      {"manifest of bare numbers",
       {{"manifest.json", manifest_json("[" + numbers(2'100'000) + "]")}},
       "read manifest.json: the document holds more than 2000000 values"},
      {"media missing from the bundle",
       {{"projects/j7/project.json", minimal_project("j7")},
        {"manifest.json", manifest_json(media_project("j7", "a.wav", 5000, sha_of(media)))}},
       "bundle is missing projects/j7/media/a.wav"},
      {"media named ..",
       {{"projects/j8/project.json", minimal_project("j8")},
        {"projects/j8/media/..", media},
        {"manifest.json", manifest_json(media_project("j8", "..", 5000, sha_of(media)))}},
       "bundle is missing projects/j8/media/"},
      {"media named .",
       {{"projects/j9/project.json", minimal_project("j9")},
        {"manifest.json", manifest_json(media_project("j9", ".", 5000, sha_of(media)))}},
       "bundle is missing projects/j9/media/"},
      {"newer format",
       {{"manifest.json", R"({"format":"tolvanmere-project-bundle","format_version":2})"}},
       "was written by a newer version of Vornik (bundle format 2, this build reads up to 1)"},
  };
  for (const auto& c : cases) {
    const fs::path bundle = dirs_ / (c.name + ".tolvanmere");
    make_zip(bundle, c.entries);
    Outcome outcome = run(bundle);
    // A case may fail as a whole or in its project's record. At most one of the two is filled, so
    // joining them lets one search serve both.
    const std::string seen = outcome.whole_failure + outcome.project_error;
    EXPECT_NE(seen.find(c.expected), std::string::npos) << c.name << ": " << seen;
    EXPECT_NE(outcome.status, "imported") << c.name;
  }

  // A truncated bundle is not a readable archive.
  const fs::path good = dirs_ / "good.tolvanmere";
  // This bundle is only raw material for the cut and is never imported itself; the job count at
  // the end expects zero.
  make_zip(good, {{"projects/j5/project.json", minimal_project("j5")},
                  {"manifest.json",
                   manifest_json(R"([{"job_id":"j5","name":"H","project_path":"projects/j5"}])")}});
  const std::string whole = read_file(good);
  const fs::path truncated = dirs_ / "truncated.tolvanmere";
  // A ZIP keeps its central directory at the end, so the first half alone has lost it.
  std::ofstream(truncated, std::ios::binary) << whole.substr(0, whole.size() / 2);
  EXPECT_NE(run(truncated).whole_failure.find("is not a readable .vnk bundle"), std::string::npos);

  // Two entries with one name: the second manifest could differ from what an inspection showed.
  const fs::path twice = dirs_ / "twice.tolvanmere";
  // Both names are 13 characters long, so one can be patched into the other without moving any
  // offset in the archive.
  make_zip(twice, {{"manifest.json", manifest_json("[]")}, {"manifesX.json", manifest_json("[]")}});
  std::string bytes = read_file(twice);
  // A ZIP stores an entry's name in its local header and again in the central directory, so the
  // search repeats until no copy is left. Index 7 is the X, and turning it into t gives
  // "manifest.json".
  for (auto at = bytes.find("manifesX.json"); at != std::string::npos;
       at = bytes.find("manifesX.json")) {
    bytes[at + 7] = 't';
  }
  // The temporary stream closes at the end of the statement, so the patched bytes are on disk
  // before the import opens the file.
  std::ofstream(twice, std::ios::binary | std::ios::trunc) << bytes;
  const std::string refused = run(twice).whole_failure;
  EXPECT_FALSE(refused.empty());
  EXPECT_NE(refused.find("is not a readable .vnk bundle"), std::string::npos) << refused;

  // Nothing was written outside the library's media folder, and nothing of the refused
  // projects stays in the library.
  EXPECT_TRUE(files_below(outside).empty());
  // Joined to the media folder, the job id "../../x" climbs out of "imported" and then out of the
  // test's own folder, which would put it here.
  EXPECT_FALSE(fs::exists(dirs_.path().parent_path() / "x"));
  std::error_code ec;
  // If the folder was never created, the constructor sets ec and the loop does not run, which
  // counts as nothing left. The walk also reports empty folders.
  for (fs::recursive_directory_iterator it(imported_, ec), end; !ec && it != end;
       it.increment(ec)) {
    ADD_FAILURE() << "left behind: " << it->path();
  }
  EXPECT_EQ(LibraryBuilder(target_).count("jobs"), 0);
  EXPECT_EQ(integrity(*target_), "ok");
}

// 33 KB on disk, 32 MiB of numbers unpacked: parsed whole it would take gigabytes. The counting
// pass refuses it first, so the import's peak memory stays near the entry's own size.
TEST_F(HostileBundleTest, AProjectOfBareNumbersIsRefusedBeforeParsing) {
  const fs::path bundle = dirs_ / "numbers.tolvanmere";
  {
    // 16,777,216 numbers take just under 32 MiB, well below the 256 MiB project limit, so the
    // count of values has to be what refuses it. The enclosing block frees this text before memory
    // is measured.
    std::string project = R"({"job_id":"n1","segments":[)" + numbers(16u << 20) + "]}";
    make_zip(bundle,
             {{"projects/n1/project.json", project},
              {"manifest.json",
               manifest_json(R"([{"job_id":"n1","name":"N","project_path":"projects/n1"}])")}});
  }
  // Confirms that the entry really is packed small, so the size on disk gives no hint of what
  // unpacks.
  EXPECT_LT(fs::file_size(bundle), 200u * 1024);
  // Resets the peak resident size, so that the peak read below is the import's own.
  std::ofstream("/proc/self/clear_refs") << "5";
  // Has to be read after the reset and before the import, as it is the baseline for the peak.
  const std::uint64_t before = status_kb("VmRSS");
  Outcome outcome = run(bundle);
  const std::uint64_t peak = status_kb("VmHWM");
  EXPECT_NE((outcome.whole_failure + outcome.project_error)
                .find("read projects/n1/project.json: the document holds more than 2000000 values"),
            std::string::npos)
      << outcome.whole_failure << outcome.project_error;
  EXPECT_NE(outcome.status, "imported");
  // Stops here when the baseline could not be read, since the difference below would then mean
  // nothing.
  ASSERT_GT(before, 0u);
  // Both figures are in kB, so the bound is 64 MiB, about twice the unpacked entry. The
  // subtraction is unsigned: an unread peak of 0 would wrap to a huge number and fail the check.
  EXPECT_LT(peak - before, 64u * 1024) << "peak grew by " << (peak - before) << " kB";
  EXPECT_EQ(LibraryBuilder(target_).count("jobs"), 0);
}

TEST_F(HostileBundleTest, AnOriginalPathIsProvenanceOnlyAndDigestsAreCaseSensitive) {
  const std::string media = "RIFF fake wave";
  const fs::path bundle = dirs_ / "passwd.tolvanmere";
  // The second project comes from media_project with its opening bracket cut off by substr(1); its
  // closing bracket then ends the joined array.
  make_zip(
      bundle,
      {{"projects/p1/project.json", minimal_project("p1", "/etc/passwd")},
       {"manifest.json",
        manifest_json(R"([{"job_id":"p1","name":"H","project_path":"projects/p1"},)" +
                      media_project("p2", "a.wav", media.size(), "").substr(1, std::string::npos))},
       {"projects/p2/project.json", minimal_project("p2")},
       {"projects/p2/media/a.wav", media}});
  auto results = import({bundle.string()});
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ((*results)[0].status, tr::ImportStatus::imported);
  // The path may appear only inside the metadata. The job's own path stays empty and its local
  // copy null, so nothing in the row points at the file.
  EXPECT_EQ(LibraryBuilder(target_).count(
                "jobs", {{"id", "p1"},
                         {"original_path", ""},
                         {"local_copy_path", nullptr},
                         {"json_extract(metadata_json, '$.imported_from.original_path') =",
                          "/etc/passwd"}}),
            1);
  // An empty digest restores the media unchecked.
  EXPECT_TRUE((*results)[1].media_restored);

  const fs::path upper = dirs_ / "upper.tolvanmere";
  std::string digest = sha_of(media);
  // The cast to unsigned char is needed because toupper is undefined for negative values. Digits
  // stay as they are; only the letters a to f change.
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  make_zip(upper,
           {{"projects/p3/project.json", minimal_project("p3")},
            {"projects/p3/media/a.wav", media},
            {"manifest.json", manifest_json(media_project("p3", "a.wav", media.size(), digest))}});
  // The digest is compared as written: the same digest in capitals is a mismatch, and the
  // copy made while checking it does not stay behind.
  auto checked = import({upper.string()});
  // A bad digest fails the project, not the import, so the call succeeds and the error is in the
  // record.
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ((*checked)[0].status, tr::ImportStatus::error);
  EXPECT_EQ((*checked)[0].error.value_or(""),
            "media for \"Hostile\" is corrupt \u2014 checksum mismatch (expected " + digest +
                ", got " + sha_of(media) + "). Re-copy the bundle and try again.");
  EXPECT_FALSE((*checked)[0].media_restored);
  // Either outcome will do: the job's folder was never made, or it was made and holds no file.
  EXPECT_TRUE(!fs::exists(imported_ / "p3") || files_below(imported_ / "p3").empty());
  EXPECT_EQ(LibraryBuilder(target_).count("jobs", {{"id", "p3"}}), 0);
  EXPECT_EQ(integrity(*target_), "ok");
}

TEST_F(HostileBundleTest, DeeplyNestedJsonIsRefusedOrDroppedNeverFollowed) {
  // 100,000 levels are far past the limit of 64, and deep enough to exhaust the stack of a parser
  // that recurses once per level.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Nesting in the project document itself fails that project; nesting inside the job's
  // metadata text is dropped, and the project comes in with its record of the import.
  std::string nested_metadata = minimal_project("m1");
  // Replacing zero characters inserts the text before the key, hence its trailing comma. Here the
  // brackets sit inside a quoted string, so the document itself stays shallow.
  nested_metadata.replace(nested_metadata.find(R"("original_path")"), 0,
                          R"("metadata_json":")" + deep + R"(",)");
  std::string nested_document = minimal_project("m2");
  // Without quotes the same brackets are part of the document's structure and count towards its
  // depth.
  nested_document.replace(nested_document.find(R"("segments")"), 0, R"("extra":)" + deep + ",");
  const fs::path bundle = dirs_ / "deep.tolvanmere";
  make_zip(bundle,
           {{"projects/m1/project.json", nested_metadata},
            {"projects/m2/project.json", nested_document},
            {"manifest.json",
             manifest_json(R"([{"job_id":"m1","name":"H","project_path":"projects/m1"},)"
                           R"({"job_id":"m2","name":"H","project_path":"projects/m2"}])")}});
  auto results = import({bundle.string()});
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ((*results)[0].status, tr::ImportStatus::imported) << (*results)[0].error.value_or("");
  // The nested text alone is 200,000 characters, so a length below 1000 shows that it was not
  // kept.
  EXPECT_EQ(LibraryBuilder(target_).count(
                "jobs", {{"id", "m1"},
                         {"json_type(metadata_json, '$.imported_from') =", "object"},
                         {"length(metadata_json) <", 1000}}),
            1);
  // The second project's failure leaves the first one imported: each has its own record, in
  // manifest order.
  EXPECT_EQ((*results)[1].status, tr::ImportStatus::error);
  EXPECT_NE((*results)[1].error.value_or("").find("the document nests deeper than"),
            std::string::npos)
      << (*results)[1].error.value_or("");
  EXPECT_EQ(integrity(*target_), "ok");
}

}  // namespace
}  // namespace tolvanmere::testing
