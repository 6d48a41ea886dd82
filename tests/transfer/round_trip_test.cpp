// Export three projects into one bundle and import them into an empty library: every row comes
// back (segment ids mapped), media bytes are identical, and a second import meets conflicts.
#include <malloc.h>
#include <zip.h>

#include <algorithm>
#include <map>
#include <thread>

#include "transfer/bundle_fixture.hpp"
#include "transfer/bundle_reader.hpp"
#include "transfer/bundle_writer.hpp"
#include "transfer/project_store.hpp"
#include "util/path_text.hpp"

namespace tolvanmere::testing {
namespace {

namespace fs = std::filesystem;
namespace tr = transfer;
// The order matters: the round-trip test reads manifest entries and import results by position, 0
// being the project with talk.wav, 1 the document without media and 2 the redacted recording.
const std::vector<std::string> kJobs = {"talk", "doc", "redacted"};

tr::ProjectBundle load(db::DbState& db, const std::string& id) {
  // A failed load is recorded without ending the test, and the caller goes on with an empty
  // bundle; comparing two failed loads would find them equal, but the test has failed by then.
  auto project = tr::load_project_locked(db, id);
  EXPECT_TRUE(project) << project.error();
  return project ? *project : tr::ProjectBundle{};
}

// Segment ids replaced by their index, and the columns an import sets itself blanked; as the
// document text, so that a difference shows where it is.
std::string comparable(tr::ProjectBundle p) {
  // Two libraries number the same segments differently, so the position stands in for the id:
  // segments 41 and 57 become 0 and 1, and a highlight on 57 becomes a highlight on 1.
  std::map<std::int64_t, std::int64_t> index;
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    index[p.segments[i].id] = static_cast<std::int64_t>(i);
    p.segments[i].id = static_cast<std::int64_t>(i);
  }
  // at() and not []: a row that points to a segment outside its project throws here, where []
  // would add a 0 and make the row look as if it belonged to the first segment.
  for (auto& h : p.highlights) h.segment_id = index.at(h.segment_id);
  for (auto& r : p.redactions) r.segment_id = index.at(r.segment_id);
  for (auto& t : p.translations) t.segment_id = index.at(t.segment_id);
  for (auto& c : p.document_chunks) c.segment_id = index.at(c.segment_id);
  // What is blanked from here on would differ even after a correct import. The tests check the
  // ids, the done status and the media path on their own, so a field added to this list needs a
  // check of its own too.
  p.job_id.clear();
  p.job.status.clear();
  p.job.updated_at = 0;
  p.job.metadata_json.clear();
  p.job.original_path.clear();
  p.job.original_file_name.reset();
  return tr::project_to_json(p).dump(1);
}

Result<tr::BundleExportOutcome> export_jobs(std::shared_ptr<db::DbState> db,
                                            const std::vector<std::string>& ids,
                                            const fs::path& destination, bool separate,
                                            std::shared_ptr<tr::CancelToken> token) {
  // The plan is made under the connection lock, and the lock is given back before the export
  // starts, which gets the database handle itself. A plan that fails is returned as the export's
  // own error, so callers have one result to look at.
  auto plan =
      db->with_lock([&](db::Connection& conn) { return tr::plan_bundle_export(conn, ids, true); });
  if (!plan) return fail(plan.error());
  return tr::run_bundle_export({plan->entries, destination.string(), "0.1.19", 1234, separate,
                                tr::plan_media_total(*plan), db, std::move(token), nullptr});
}

TEST_F(BundleTest, RoundTripGivesIdenticalRowsAndMediaAndASecondImportMeetsConflicts) {
  seed_projects(*source_, dirs_ / "media");
  // The destination has no extension; the export adds .tolvanmere, as the path checked below
  // shows.
  auto exported = export_jobs(source_, kJobs, dirs_ / "out" / "Three", false,
                              std::make_shared<tr::CancelToken>());
  ASSERT_TRUE(exported) << exported.error();
  ASSERT_EQ(exported->bundles.size(), 1u);
  const fs::path bundle = dirs_ / "out" / "Three.tolvanmere";
  EXPECT_EQ(exported->bundles[0].path, bundle.string());
  EXPECT_EQ(exported->bundles[0].bytes, fs::file_size(bundle));
  // The staging name must be gone once the export reports success, or the folder would show a
  // second, unfinished-looking file.
  EXPECT_FALSE(fs::exists(dirs_ / "out" / "Three.tolvanmere.partial"));

  // The manifest records each media file's size and digest and the folder path.
  auto opened = tr::read_bundle_manifest(bundle.string());
  ASSERT_TRUE(opened) << opened.error();
  const auto& entries = opened->manifest.projects;
  ASSERT_EQ(entries.size(), 3u);
  ASSERT_TRUE(entries[0].media);
  EXPECT_EQ(entries[0].media->bytes, fs::file_size(dirs_ / "media" / "talk.wav"));
  // A SHA-256 digest is 32 bytes, so 64 hexadecimal digits.
  EXPECT_EQ(entries[0].media->sha256.size(), 64u);
  EXPECT_EQ(entries[0].folder_path, (std::vector<std::string>{"Clients", "Acme"}));
  EXPECT_FALSE(entries[1].media);
  ASSERT_TRUE(entries[2].media);
  // The source file is "redacted: take 2.mp3"; the colon becomes an underscore in the manifest,
  // and the import restores the file under that changed name.
  EXPECT_EQ(entries[2].media->file_name, "redacted_ take 2.mp3");

  auto results = import({bundle.string()});
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 3u);
  for (const auto& r : *results) {
    EXPECT_EQ(r.status, transfer::ImportStatus::imported) << r.name << ": " << r.error.value_or("");
    // Nothing in the empty library has these ids yet, so each project keeps its own; the second
    // import below is where they change.
    EXPECT_EQ(r.job_id, r.source_job_id);
  }
  EXPECT_TRUE((*results)[0].media_restored);
  EXPECT_FALSE((*results)[1].media_restored);

  for (const auto& id : kJobs) {
    EXPECT_EQ(comparable(load(*source_, id)), comparable(load(*target_, id))) << id;
  }
  // The restored media are byte for byte the originals, and the job reads them from the library.
  const fs::path restored = imported_ / "talk" / "talk.wav";
  EXPECT_EQ(read_file(restored), read_file(dirs_ / "media" / "talk.wav"));
  EXPECT_EQ(read_file(imported_ / "redacted" / "redacted_ take 2.mp3"),
            read_file(dirs_ / "media" / "redacted: take 2.mp3"));
  // The comparison above blanks this path, so it is checked here: it must lead to the restored
  // copy, not to the source's media folder.
  EXPECT_EQ(load(*target_, "talk").job.original_path, restored.string());
  // The document project had no media here: no path of the other machine becomes its media path.
  EXPECT_EQ(load(*target_, "doc").job.original_path, "");
  // The document's span comes back without times, not placed at the start of a timeline.
  EXPECT_EQ(LibraryBuilder(target_).rows(
                "redactions", "{start_char}-{end_char}|{start_ms}|{end_ms}", {{"job_id", "doc"}}),
            std::vector<std::string>{"0-7|NULL|NULL"});
  // The status is blanked in the comparison as well, so the three finished jobs are counted here.
  EXPECT_EQ(LibraryBuilder(target_).count("jobs", {{"status", "done"}}), 3);
  EXPECT_EQ(LibraryBuilder(target_).count("vocabulary", {{"scope_kind", "folder"}}), 0);
  EXPECT_EQ(integrity(*target_), "ok");

  // Inspecting again shows every project as a conflict; the copy policy makes new ids.
  auto inspection = tr::inspect_bundle_task(*target_, bundle.string());
  ASSERT_TRUE(inspection) << inspection.error();
  for (const auto& p : inspection->projects) EXPECT_TRUE(p.conflicts) << p.entry.job_id;
  // The name comes from the library's own row, which the first import wrote, so the user can be
  // told what the incoming project collides with.
  EXPECT_EQ(inspection->projects[0].existing_name, "Board talk \u00e9");
  // Only the path is given, so this runs with the default policy, under which a conflict ends in a
  // copy and not in a skip.
  auto copies = import({bundle.string()});
  ASSERT_TRUE(copies) << copies.error();
  for (std::size_t i = 0; i < copies->size(); ++i) {
    const auto& r = (*copies)[i];
    EXPECT_EQ(r.status, transfer::ImportStatus::imported);
    ASSERT_TRUE(r.job_id);
    EXPECT_NE(*r.job_id, r.source_job_id);
    // Results come in the order of the bundle's projects, which lets kJobs[i] name the source of
    // copy i.
    EXPECT_EQ(comparable(load(*source_, kJobs[i])), comparable(load(*target_, *r.job_id)));
  }
  // Three projects from the first import and three copies.
  EXPECT_EQ(LibraryBuilder(target_).count("jobs"), 6);
  // Both copies of "talk" landed in the one Clients/Acme chain.
  EXPECT_EQ(LibraryBuilder(target_).count("folders"), 2);
  // The list of ids narrows the import to "talk", hence one result and not three.
  auto skipped =
      import({bundle.string(), std::vector<std::string>{"talk"}, tr::ConflictPolicy::skip});
  ASSERT_TRUE(skipped);
  ASSERT_EQ(skipped->size(), 1u);
  EXPECT_EQ((*skipped)[0].status, transfer::ImportStatus::skipped);
  // A skipped project carries its reason in the error field although nothing failed, so a filled
  // error does not by itself mean a failed import.
  EXPECT_EQ((*skipped)[0].error, "a project with this ID is already in the library");
  EXPECT_EQ(integrity(*target_), "ok");
}

// A project whose recording has a Latin-1 name, exported as one bundle into a folder with such a
// name: the reply names the bundle by its address, which leads back to the file; the manifest
// names the media by its readable form, and an import restores it under that name.
TEST_F(BundleTest, ALatin1MediaNameAndFolderSurviveTheExport) {
  // E9 and F8 are one-byte Latin-1 letters and not valid UTF-8 by themselves. A hex escape also
  // swallows each hex digit that follows it, so a new name must not have a letter from a to f or a
  // digit right after the escape.
  const fs::path media = dirs_ / "r\xE9union" / "m\xF8te.wav";
  fs::create_directories(media.parent_path());
  write_file(media, std::string(8192, 'Z'));
  LibraryBuilder seed(source_);
  // The job's name is ordinary UTF-8, while the path is stored in the text form of path_as_text,
  // which path_from_text can turn back into the exact bytes on disk.
  seed.finished_job("mote",
                    {{"name", "m\u00f8te"}, {"original_path", util::path_as_text(media.native())}});
  seed.segment("mote", "God morgen.");
  auto exported = export_jobs(source_, {"mote"}, dirs_ / "r\xE9union" / "m\xF8te", false,
                              std::make_shared<tr::CancelToken>());
  ASSERT_TRUE(exported) << exported.error();
  ASSERT_EQ(exported->bundles.size(), 1u);
  const fs::path bundle = dirs_ / "r\xE9union" / "m\xF8te.tolvanmere";
  EXPECT_EQ(exported->bundles[0].path, util::path_as_text(bundle.native()));
  EXPECT_EQ(util::path_from_text(exported->bundles[0].path), bundle.native());
  EXPECT_EQ(exported->bundles[0].bytes, fs::file_size(bundle));

  auto opened = tr::read_bundle_manifest(bundle.string());
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_EQ(opened->manifest.projects.size(), 1u);
  ASSERT_TRUE(opened->manifest.projects[0].media);
  // The lone byte F8 has become the character U+00F8, which takes two bytes in UTF-8.
  EXPECT_EQ(opened->manifest.projects[0].media->file_name, "m\u00f8te.wav");
  auto inspection = tr::inspect_bundle_task(*target_, bundle.string());
  ASSERT_TRUE(inspection) << inspection.error();
  EXPECT_EQ(inspection->file_name, "m\u00f8te.tolvanmere");
  // The file name above is for reading, the path for finding the file again, so the path keeps the
  // reversible form and must not be replaced by the readable one.
  EXPECT_EQ(tr::to_json(*inspection)["path"], util::path_as_text(bundle.native()));

  auto results = import({bundle.string()});
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 1u);
  EXPECT_EQ((*results)[0].status, transfer::ImportStatus::imported)
      << (*results)[0].error.value_or("");
  EXPECT_TRUE((*results)[0].media_restored);
  // The restored name is the UTF-8 one from the manifest, so it differs in bytes from the source's
  // name while the content is the same.
  EXPECT_EQ(read_file(imported_ / "mote" / "m\u00f8te.wav"), read_file(media));
}

TEST_F(BundleTest, ACancelStopsTheExportAndSeparateFilesReportWhatWasKept) {
  seed_projects(*source_, dirs_ / "media");
  // One bundle: a cancel during the media copy leaves no file at all.
  auto token = std::make_shared<tr::CancelToken>();
  auto plan = source_->with_lock(
      [&](db::Connection& conn) { return tr::plan_bundle_export(conn, {"talk"}, true); });
  ASSERT_TRUE(plan);
  // The input holds the token itself, so the cancel() further down reaches this export although
  // the input is built before it.
  tr::BundleExportInput input{plan->entries, (dirs_ / "out" / "one").string(), "1",     1,
                              false,         tr::plan_media_total(*plan),      source_, token,
                              nullptr};
  std::size_t chunks = 0;
  // The writer is driven directly here, because the test needs its own callback to stop the copy
  // at a known point.
  auto writer = tr::BundleWriter::open(dirs_ / "out" / "hook.tolvanmere");
  ASSERT_TRUE(writer);
  // The callback answers true to go on: the first call makes chunks 1 and continues, the second
  // makes it 2 and stops. write_project still succeeds; the stop comes to light in finish().
  ASSERT_TRUE((*writer)->write_project(load(*source_, "talk"), plan->entries[0].media_path,
                                       [&](std::uint64_t) { return ++chunks < 2; }));
  auto finished = (*writer)->finish("1", 1);
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().text(), "cancelled");
  EXPECT_EQ(chunks, 2u);
  // Destroys the writer first, so that the two checks see what is left on disk after its clean-up.
  writer->reset();
  EXPECT_FALSE(fs::exists(dirs_ / "out" / "hook.tolvanmere"));
  EXPECT_FALSE(fs::exists(dirs_ / "out" / "hook.tolvanmere.partial"));

  // The token is cancelled before the export begins. Unlike the writer's finish(), which reports
  // an error, the export returns a successful result with its cancelled flag set and no bundles.
  token->cancel();
  auto cancelled = tr::run_bundle_export(input);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_TRUE(cancelled->cancelled);
  EXPECT_TRUE(cancelled->bundles.empty());
  EXPECT_TRUE(files_below(dirs_ / "out").empty());

  // Separate files: the bundle finished before the cancel stays and is reported.
  auto second = std::make_shared<tr::CancelToken>();
  // "doc" goes first because it has no media and is finished quickly; "talk" has a recording to
  // copy, which is where the cancel can land.
  auto all = source_->with_lock([&](db::Connection& conn) {
    return tr::plan_bundle_export(conn, {"doc", "talk"}, true);
  });
  ASSERT_TRUE(all);
  tr::BundleExportInput separate{all->entries, (dirs_ / "sep").string(),   "1",     1,
                                 true,         tr::plan_media_total(*all), source_, second,
                                 nullptr};
  // The token is cancelled once the first bundle is done: the second one's media copy sees it.
  std::thread canceller([&] {
    while (!fs::exists(dirs_ / "sep" / "Spec.pdf.tolvanmere")) std::this_thread::yield();
    // The loop above ends when the first bundle appears under its final name, so that name has to
    // follow the title of the seeded document project.
    second->cancel();
  });
  auto partial = tr::run_bundle_export(separate);
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the whole process.
  canceller.join();
  ASSERT_TRUE(partial) << partial.error();
  // The cancel races with the second copy, so both outcomes are accepted. After a cancel, the
  // single file left also shows that the second bundle's staging file was removed.
  if (partial->cancelled) {
    ASSERT_EQ(partial->bundles.size(), 1u);
    EXPECT_EQ(partial->bundles[0].path, (dirs_ / "sep" / "Spec.pdf.tolvanmere").string());
    EXPECT_EQ(files_below(dirs_ / "sep").size(), 1u);
  } else {
    EXPECT_EQ(partial->bundles.size(), 2u);  // the copy finished before the cancel arrived
  }
}

// Bytes the allocator has handed out and not had back, small and mapped blocks alike.
std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  // Both figures are needed: malloc may serve a block of several megabytes by mapping it, and such
  // a block counts in hblkhd but not in uordblks.
  return info.uordblks + info.hblkhd;
}

// Whether the local header of each entry carries the large-file (ZIP64) extra field, by name.
std::map<std::string, bool> zip64_in_local_headers(const fs::path& archive) {
  const std::string bytes = read_file(archive);
  // ZIP stores numbers with the low byte first: bytes 34 12 read as 0x1234. The casts to unsigned
  // char keep bytes from 80 up from turning negative and filling the high bits.
  auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes.at(at)) |
                                    static_cast<unsigned char>(bytes.at(at + 1)) << 8);
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::map<std::string, bool> out;
  // Looks from the back for the end record, which closes the archive; the same four bytes could
  // occur earlier inside an entry's data.
  const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  EXPECT_NE(end, std::string::npos);
  if (end == std::string::npos) return out;
  // The end record holds the directory's offset at 16 and the number of entries at 10. These are
  // the 32-bit and 16-bit fields, so this reader suits only archives small enough to need no ZIP64
  // end record.
  std::size_t at = u32(end + 16);
  for (std::size_t i = 0, count = u16(end + 10); i < count; ++i) {
    EXPECT_EQ(bytes.compare(at, 4, std::string("PK\x01\x02", 4)), 0);
    // A directory record has 46 fixed bytes, with the name length at 28 and the offset of the
    // local header at 42; the name follows.
    const std::size_t name_length = u16(at + 28);
    const std::string name = bytes.substr(at + 46, name_length);
    const std::size_t local = u32(at + 42);
    // The local header has 30 fixed bytes and its own lengths at 26 and 28. They are read again
    // because its extra data may differ from the directory's, and the local one is what this test
    // is about.
    std::size_t extra = local + 30 + u16(local + 26);
    const std::size_t extra_end = extra + u16(local + 28);
    bool zip64 = false;
    // Extra data is a run of blocks, each with a 2-byte id, a 2-byte length and the content; id 1
    // is ZIP64. A block with 16 bytes of content moves the position by 20, and the loop stops when
    // no full block header is left.
    for (; extra + 4 <= extra_end; extra += 4 + u16(extra + 2)) zip64 |= u16(extra) == 1;
    out[name] = zip64;
    // The next record starts after the name, the extra data and the comment. For manifest.json, 13
    // characters long, with neither of the other two, that is 59 bytes on.
    at += 46 + name_length + u16(at + 30) + u16(at + 32);
  }
  return out;
}

TEST_F(BundleTest, OnlyMediaEntriesCarryTheLargeFileField) {
  seed_projects(*source_, dirs_ / "media");
  auto exported = export_jobs(source_, kJobs, dirs_ / "out" / "Three", false,
                              std::make_shared<tr::CancelToken>());
  ASSERT_TRUE(exported) << exported.error();
  auto fields = zip64_in_local_headers(dirs_ / "out" / "Three.tolvanmere");
  // The manifest, three project documents and two recordings.
  ASSERT_EQ(fields.size(), 6u);
  for (const auto& [name, zip64] : fields) {
    const bool media = name.find("/media/") != std::string::npos;
    EXPECT_EQ(zip64, media) << name;
  }
  EXPECT_FALSE(fields.at("manifest.json"));
  EXPECT_FALSE(fields.at("projects/doc/project.json"));
}

TEST_F(BundleTest, ABundleOfManyProjectsHoldsNoneOfTheirDocumentsInMemoryUntilItIsWritten) {
  seed_projects(*source_, dirs_ / "media");
  tr::ProjectBundle base = load(*source_, "doc");
  ASSERT_FALSE(base.segments.empty());
  // One segment of 4 MiB makes every document large enough to stand out from the allocator's
  // ordinary traffic.
  base.segments[0].text = std::string(4u << 20, 'w');
  constexpr int kProjects = 12;
  auto writer = tr::BundleWriter::open(dirs_ / "out" / "many.tolvanmere");
  ASSERT_TRUE(writer) << writer.error();
  // Measured after the base project and the writer exist, so that neither counts as growth.
  const std::size_t before = heap_in_use();
  std::size_t most = 0;
  for (int i = 0; i < kProjects; ++i) {
    tr::ProjectBundle project = base;
    project.job_id = "copy-" + std::to_string(i);
    ASSERT_TRUE((*writer)->write_project(project, std::nullopt, nullptr));
    // Frees this round's copy before measuring; otherwise its own 4 MiB would be charged to the
    // writer.
    project = {};
    // Samples between projects, so it shows what the writer keeps and not a short peak inside a
    // call. The std::min below keeps the unsigned subtraction from wrapping if use has dropped
    // below the start: the growth is then 0.
    most = std::max(most, heap_in_use());
  }
  // Each document is 4 MiB; twelve of them held until the end would be 48 MiB.
  EXPECT_LT(most - std::min(most, before), 16u << 20)
      << "bytes in use grew from " << before << " to " << most;
  auto finished = (*writer)->finish("1", 1);
  ASSERT_TRUE(finished) << finished.error();
  int error = 0;
  // Reads the archive with libzip directly, so the sizes do not depend on the project's own
  // reader.
  zip_t* zip = zip_open((dirs_ / "out" / "many.tolvanmere").c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(zip, nullptr);
  for (int i = 0; i < kProjects; ++i) {
    zip_stat_t st;
    const std::string name = "projects/copy-" + std::to_string(i) + "/project.json";
    ASSERT_EQ(zip_stat(zip, name.c_str(), 0, &st), 0) << name;
    // st.size is the uncompressed size; the repeated letter packs down to far less than 4 MiB.
    EXPECT_GT(st.size, 4u << 20) << name;
  }
  zip_close(zip);
  auto opened = tr::read_bundle_manifest((dirs_ / "out" / "many.tolvanmere").string());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->manifest.projects.size(), static_cast<std::size_t>(kProjects));
  EXPECT_TRUE(files_below(dirs_ / "out").size() == 1u) << "the spool leaves no file behind";
}

TEST(BundleNames, SizesPathsAndStagingFollowTheirRules) {
  // Units are steps of 1000, with one decimal below 10 and none from 10 up. The unit is chosen
  // before rounding, so 999999 gives "1000 KB" and not "1.0 MB", and 8388608 gives "8.4 MB".
  const std::vector<std::pair<std::uint64_t, std::string>> sizes = {
      {0, "0 B"},       {999, "999 B"},      {1000, "1.0 KB"},    {1500, "1.5 KB"},
      {10000, "10 KB"}, {999999, "1000 KB"}, {1000000, "1.0 MB"}, {8388608, "8.4 MB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(tr::format_byte_size(bytes), text) << bytes;
  // The bundle extension is added after a foreign one such as .zip, but a name already ending in
  // .vornik, in upper or lower case, stays as it is.
  EXPECT_EQ(tr::one_bundle_path("/o/Projects"), fs::path("/o/Projects.tolvanmere"));
  EXPECT_EQ(tr::one_bundle_path("/o/Projects.zip"), fs::path("/o/Projects.zip.tolvanmere"));
  EXPECT_EQ(tr::one_bundle_path("/o/Old.VORNIK"), fs::path("/o/Old.VORNIK"));
  // Staging replaces the last extension where the bundle path adds one: "a.b.c" loses only ".c".
  EXPECT_EQ(tr::staging_path_for("/o/Set.vornik"), fs::path("/o/Set.tolvanmere.partial"));
  EXPECT_EQ(tr::staging_path_for("/o/a.b.c"), fs::path("/o/a.b.tolvanmere.partial"));
  EXPECT_EQ(tr::partial_path_for("/m/clip.mp4"), fs::path("/m/clip.partial"));
  // A leading dot does not begin an extension, so the whole name is kept and .partial is added.
  EXPECT_EQ(tr::partial_path_for("/m/.hidden"), fs::path("/m/.hidden.partial"));
}

TEST(BundleDocuments, TheReaderIsStrictAndTheWriterReadsBack) {
  struct Case {
    std::string document;
    std::string refusal;  // empty: accepted
  };
  // A refusal is the part of the error text that must occur. Strict means types and duplicates:
  // 1.5e12 is refused for an integer although its value is whole, while unknown keys are passed
  // over and an empty array is accepted for the job.
  const std::vector<Case> cases = {
      {R"({"job_id":"a","job":{}})", ""},
      {R"({"job_id":"a"})", "missing field `job`"},
      {R"({"job":{}})", "missing field `job_id`"},
      {R"({"job_id":"a","job":{"created_at":1.5e12}})", "i64"},
      {R"({"job_id":"a","job":{"diarization_enabled":1}})", "boolean"},
      {R"({"job_id":"a","job":{"name":"x","name":"y"}})", "duplicate field `name`"},
      {R"({"job_id":"a","job":{},"segments":null})", "sequence"},
      {R"({"job_id":"a","job":{},"redactions":[[12,0,5]]})", "invalid length 3"},
      // A span of a document's text has no times; one written before that has numbers.
      {R"({"job_id":"a","job":{},"redactions":[{"segment_id":1,"start_char":0,"end_char":5,)"
       R"("start_ms":null,"end_ms":null,"entity_type":"email"}]})",
       ""},
      {R"({"job_id":"a","job":{},"redactions":[{"segment_id":1,"start_char":0,"end_char":5,)"
       R"("start_ms":100,"end_ms":400,"entity_type":"email","user_confirmed":true}]})",
       ""},
      {R"({"job_id":"a","job":{},"redactions":[{"segment_id":1,"start_char":0,"end_char":5,)"
       R"("start_ms":"0:01","end_ms":400,"entity_type":"email"}]})",
       "i64"},
      {R"({"job_id":"a","job":{},"vocabulary":[{"term":"x","kind":"jargon","variants":["x",3]}]})",
       "string"},
      {R"({"job_id":"a","job":[],"unknown":{"deep":[1,null]}})", ""},
  };
  for (const auto& c : cases) {
    auto read = tr::parse_project_document(c.document);
    if (c.refusal.empty()) {
      EXPECT_TRUE(read) << c.document << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.document;
      EXPECT_NE(read.error().text().find(c.refusal), std::string::npos) << read.error();
      // Refusals must also say where in the document they arose.
      EXPECT_NE(read.error().text().find(" at line "), std::string::npos) << read.error();
    }
  }
  tr::ProjectBundle p;
  p.job_id = "x";
  // JSON has no infinity, so the writer has to put null here.
  p.job.duration_seconds = std::numeric_limits<double>::infinity();
  // The tab must be escaped in the text, and 0.1 has no exact binary form, so both put the way
  // there and back to the test.
  p.segments.push_back({7, 0, 0.1, 2.0, "S0", "tab\there", false, 0, "", "mixed"});
  auto text = tr::write_document(tr::project_to_json(p));
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"duration_seconds\": null"), std::string::npos);
  EXPECT_NE(text->find("\"meeting_notes_md\": null"), std::string::npos);
  EXPECT_NE(text->find("\"highlights\": []"), std::string::npos);
  auto back = tr::parse_project_document(*text);
  ASSERT_TRUE(back) << back.error();
  // Only the segments are compared: the infinite duration was written as null and cannot come
  // back.
  EXPECT_EQ(back->segments, p.segments);
}

}  // namespace
}  // namespace tolvanmere::testing
