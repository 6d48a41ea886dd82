/*
 * Supplies the data and helpers for testing project bundles: a seeded library with media files on
 * disk, hand-made zip archives and manifests, and checks on the outcome. Seeding writes the media
 * first, then inserts rows with parents ahead of the rows that refer to them. The ids are fixed,
 * and later tables point back to them by number or name. Manifest text is built by splicing
 * strings, so a test can put any entry or path it likes into an archive.
 */
#include "transfer/bundle_fixture.hpp"

#include <zip.h>

#include <cstring>
#include <fstream>

#include "db/library.hpp"
#include "support/library_builder.hpp"

namespace tolvanmere::testing {
namespace fs = std::filesystem;

std::shared_ptr<db::DbState> open_state(const fs::path& file) {
  auto opened = db::open_library(file);
  EXPECT_TRUE(opened) << opened.error();
  return std::make_shared<db::DbState>(std::move(*opened));
}

// Fills the file with pseudo-random bytes that depend only on the seed, so each run writes the
// same content. Unsigned arithmetic wraps, and bits 16 to 23 of the state become the byte: seed 1
// gives the state 1103527590 and the first byte 0xC6.
static void write_bytes(const fs::path& path, std::size_t size, unsigned seed) {
  // Binary mode keeps newline bytes from being translated on some platforms, so the file has
  // exactly the given size.
  std::ofstream out(path, std::ios::binary);
  std::string chunk(size, '\0');
  unsigned state = seed;
  for (char& c : chunk) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  out << chunk;
}

void seed_projects(db::DbState& db, const fs::path& media_dir) {
  fs::create_directories(media_dir);
  // At 3145745 bytes, 17 over 3 MiB, the file ends in a partial block for any reader using
  // power-of-two blocks larger than one byte.
  write_bytes(media_dir / "talk.wav", 3 * 1024 * 1024 + 17, 1);
  write_bytes(media_dir / "redacted: take 2.mp3", 4096, 2);
  const std::string talk = (media_dir / "talk.wav").string();
  const std::string redacted = (media_dir / "redacted: take 2.mp3").string();
  LibraryBuilder seed(db);
  seed.insert_rows("folders", {"id", "name", "parent_id", "created_at", "updated_at"},
                   {{"f1", "Clients", nullptr, 1, 1}, {"f2", "Acme", "f1", 1, 1}});
  // Values match the column list by position, so a new column needs a value in all three rows.
  // "talk" fills nearly every column and sits in the nested folder f2, "doc" is a document with no
  // duration whose source file is not created here, and "redacted" is a meeting outside any
  // folder.
  seed.insert_rows(
      "jobs",
      {"id",
       "name",
       "original_path",
       "local_copy_path",
       "duration_seconds",
       "language",
       "diarization_enabled",
       "max_speakers",
       "model_id",
       "hotwords_json",
       "status",
       "created_at",
       "updated_at",
       "finished_at",
       "metadata_json",
       "summary_text",
       "folder_id",
       "source_kind",
       "media_kind",
       "origin",
       "enhanced_notes_md",
       "timecode_offset_seconds",
       "timecode_offset_enabled",
       "timecode_frame_rate",
       "paragraph_style"},
      {{"talk",
        "Board talk \u00e9",
        talk,
        nullptr,
        61.5,
        "en",
        1,
        3,
        "large-v3-turbo",
        R"(["Acme"])",
        "done",
        1000,
        2000,
        3000,
        R"({"k":1})",
        "A summary",
        "f2",
        "audio",
        "audio",
        "batch",
        "# Notes",
        3600.0,
        1,
        25.0,
        "balanced"},
       {"doc",    "Spec.pdf", "/nowhere/Spec.pdf",
        nullptr,  nullptr,    "de",
        0,        0,          "none",
        nullptr,  "done",     1100,
        2100,     nullptr,    "{}",
        nullptr,  nullptr,    "document",
        "audio",  "batch",    nullptr,
        nullptr,  0,          nullptr,
        "compact"},
       {"redacted",       "Call",  redacted, nullptr,   12.0,    "en",    0,    0,
        "large-v3-turbo", nullptr, "done",   1200,      2200,    3200,    "{}", nullptr,
        nullptr,          "audio", "audio",  "meeting", nullptr, nullptr, 0,    nullptr,
        "balanced"}});
  // S0 occurs under two jobs, so a speaker is identified by job and key together. The segments of
  // "doc" use S0 without a speaker row.
  seed.insert_rows("speakers", {"job_id", "speaker_key", "display_name", "color"},
                   {{"talk", "S0", "Ann", "#ff0000"},
                    {"talk", "S1", "Bo", nullptr},
                    {"redacted", "S0", "Cy", nullptr}});
  // Highlights, chunks, redactions and translations below refer to these ids, and their character
  // ranges to these texts, so change them together.
  seed.insert_rows("segments",
                   {"id", "job_id", "position", "start_seconds", "end_seconds", "speaker_key",
                    "text", "words_json", "edited", "edit_version", "source"},
                   {{10, "talk", 0, 0.0, 2.5, "S0", "Hello there \U0001F600",
                     R"([{"w":"Hello","s":0.0,"e":0.4}])", 1, 2, "local"},
                    {11, "talk", 1, 2.5, 5.25, "S1", "General Kenobi", "[]", 0, 0, "remote"},
                    {20, "doc", 0, 0.0, 0.0, "S0", "Chapter one", "[]", 0, 0, "mixed"},
                    {21, "doc", 1, 0.0, 0.0, "S0", "Chapter two", "[]", 0, 0, "mixed"},
                    {30, "redacted", 0, 0.0, 6.0, "S0", "Call me at 555 1234", "[]", 0, 0, "mixed"},
                    {31, "redacted", 1, 6.0, 12.0, "S0", "Thanks Dana", "[]", 0, 0, "mixed"}});
  seed.insert_rows(
      "highlights",
      {"job_id", "segment_id", "start_char", "end_char", "color", "note", "created_at"},
      {{"talk", 10, 0, 5, "yellow", "greeting", 500}, {"talk", 11, 0, 7, "green", nullptr, 600}});
  // The newlines at both ends of the note make any trimming on the way through visible.
  seed.insert(
      "meeting_notes",
      {{"job_id", "talk"}, {"content_md", "\n# Minutes\n"}, {"created_at", 1}, {"updated_at", 1}});
  // scope_id holds a job id or a folder id, depending on scope_kind.
  seed.insert_rows(
      "vocabulary",
      {"term", "kind", "scope_kind", "scope_id", "variants", "added_at", "added_from_job_id"},
      {{"Kenobi", "proper_noun", "job", "talk", R"(["Kenobee"])", 5, "talk"},
       {"Acme", "jargon", "folder", "f2", "[]", 5, nullptr}});
  // Byte ranges exclude their end: "Chapter one" is 11 bytes, 0 to 11, and the next chunk starts
  // at 12, after a one-byte gap.
  seed.insert_rows("document_chunks", {"segment_id", "page", "byte_start", "byte_end", "heading"},
                   {{20, 1, 0, 11, "Intro"}, {21, nullptr, 12, 23, nullptr}});
  // Characters 11 to 19 of segment 30 are "555 1234". The milliseconds count from the start of the
  // recording, not of the segment: 8000 to 9000 lies within segment 31, which runs from 6 to 12
  // seconds. The document's redaction has no times.
  seed.insert_rows("redactions",
                   {"job_id", "segment_id", "start_char", "end_char", "start_ms", "end_ms",
                    "entity_type", "user_confirmed"},
                   {{"redacted", 30, 11, 19, 2000, 4000, "phone", 1},
                    {"redacted", 31, 7, 11, 8000, 9000, "person", 0},
                    {"doc", 21, 0, 7, nullptr, nullptr, "person", 1}});
  // Segment 30 has two translations, so language is part of what identifies a row. The German text
  // of segment 31 repeats the name that is redacted in its source.
  seed.insert_rows(
      "segment_translations",
      {"segment_id", "target_lang", "text", "edited", "edit_version", "created_at", "updated_at"},
      {{30, "de", "Ruf mich an", 1, 1, 10, 20},
       {31, "de", "Danke Dana", 0, 0, 10, 10},
       {30, "fr", "Appelle-moi", 0, 0, 11, 11}});
}

void make_zip(const fs::path& path,
              const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, content] : entries) {
    // The final argument 1 below hands the buffer to libzip, which releases it with free, hence
    // malloc and not new. The extra byte keeps the request above zero for an empty entry.
    void* copy = std::malloc(content.size() + 1);
    std::memcpy(copy, content.data(), content.size());
    zip_source_t* source = zip_source_buffer(zip, copy, content.size(), 1);
    // With flags 0 a name already in the archive is refused, so entries must have distinct names.
    ASSERT_GE(zip_file_add(zip, name.c_str(), source, 0), 0) << name;
  }
  // libzip writes the archive only on closing, so write errors surface here.
  ASSERT_EQ(zip_close(zip), 0);
}

// The argument is spliced in as it stands and must be a JSON array, "[]" for no projects.
std::string manifest_json(const std::string& projects_json) {
  return R"({"format":"tolvanmere-project-bundle","format_version":1,"projects":)" + projects_json +
         "}";
}

// Neither argument is escaped, so quotes and backslashes must arrive already escaped for JSON.
std::string minimal_project(const std::string& job_id, const std::string& original_path) {
  return R"({"job_id":")" + job_id + R"(","job":{"name":"Hostile","original_path":")" +
         original_path +
         R"("},"segments":[{"id":1,"position":0,"start_seconds":0,"end_seconds":1,"speaker_key":"S0","text":"hi"}]})";
}

// A root that does not exist gives an empty list, not an exception. Directories are entered but
// not listed, and the order is unspecified, so callers should not rely on it.
std::vector<fs::path> files_below(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  return files;
}

// Failures come back as text, exceptions included, so a test can compare one string and see the
// cause when it differs.
std::string integrity(db::DbState& db) {
  try {
    LibraryBuilder check(db);
    std::string result = check.integrity();
    if (auto broken = check.foreign_key_breach())
      result += " but a foreign key is broken in " + *broken;
    return result;
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace tolvanmere::testing
