#include "transfer/bundle_fixture.hpp"

#include <zip.h>

#include <cstring>
#include <fstream>

#include "db/library.hpp"

namespace tolvanmere::testing {
namespace fs = std::filesystem;

std::shared_ptr<db::DbState> open_state(const fs::path& file) {
  auto opened = db::open_library(file);
  EXPECT_TRUE(opened) << opened.error();
  return std::make_shared<db::DbState>(std::move(*opened));
}

void exec(db::DbState& db, const std::string& sql) {
  auto done = db.with_lock([&](db::Connection& conn) { return conn.exec(sql); });
  ASSERT_TRUE(done) << done.error() << "\n" << sql;
}

std::int64_t count(db::DbState& db, const std::string& sql) {
  auto n = db.with_lock([&](db::Connection& conn) -> Result<std::int64_t> {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    return stmt->get_int(0);
  });
  EXPECT_TRUE(n) << n.error();
  return n ? *n : -1;
}

static void write_bytes(const fs::path& path, std::size_t size, unsigned seed) {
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
  write_bytes(media_dir / "talk.wav", 3 * 1024 * 1024 + 17, 1);
  write_bytes(media_dir / "redacted: take 2.mp3", 4096, 2);
  const std::string talk = (media_dir / "talk.wav").string();
  const std::string redacted = (media_dir / "redacted: take 2.mp3").string();
  exec(
      db,
      "INSERT INTO folders (id, name, parent_id, created_at, updated_at) VALUES "
      "('f1', 'Clients', NULL, 1, 1), ('f2', 'Acme', 'f1', 1, 1);"
      "INSERT INTO jobs (id, name, original_path, local_copy_path, duration_seconds, language, "
      "diarization_enabled, max_speakers, model_id, hotwords_json, status, created_at, "
      "updated_at, finished_at, metadata_json, summary_text, folder_id, source_kind, "
      "media_kind, origin, enhanced_notes_md, timecode_offset_seconds, timecode_offset_enabled, "
      "timecode_frame_rate, paragraph_style) VALUES "
      "('talk', 'Board talk \u00e9', '" +
          talk +
          "', NULL, 61.5, 'en', 1, 3, 'large-v3-turbo', "
          "'[\"Acme\"]', 'done', 1000, 2000, 3000, '{\"k\":1}', 'A summary', 'f2', 'audio', "
          "'audio', 'batch', '# Notes', 3600.0, 1, 25.0, 'balanced'),"
          "('doc', 'Spec.pdf', '/nowhere/Spec.pdf', NULL, NULL, 'de', 0, 0, 'none', NULL, 'done', "
          "1100, 2100, NULL, '{}', NULL, NULL, 'document', 'audio', 'batch', NULL, NULL, 0, NULL, "
          "'compact'),"
          "('redacted', 'Call', '" +
          redacted +
          "', NULL, 12.0, 'en', 0, 0, 'large-v3-turbo', NULL, "
          "'done', 1200, 2200, 3200, '{}', NULL, NULL, 'audio', 'audio', 'meeting', NULL, NULL, 0, "
          "NULL, 'balanced');"
          "INSERT INTO speakers (job_id, speaker_key, display_name, color) VALUES "
          "('talk', 'S0', 'Ann', '#ff0000'), ('talk', 'S1', 'Bo', NULL), ('redacted', 'S0', 'Cy', "
          "NULL);"
          "INSERT INTO segments (id, job_id, position, start_seconds, end_seconds, speaker_key, "
          "text, "
          "words_json, edited, edit_version, source) VALUES "
          "(10, 'talk', 0, 0.0, 2.5, 'S0', 'Hello there \U0001F600', "
          "'[{\"w\":\"Hello\",\"s\":0.0,\"e\":0.4}]', 1, 2, 'local'),"
          "(11, 'talk', 1, 2.5, 5.25, 'S1', 'General Kenobi', '[]', 0, 0, 'remote'),"
          "(20, 'doc', 0, 0.0, 0.0, 'S0', 'Chapter one', '[]', 0, 0, 'mixed'),"
          "(21, 'doc', 1, 0.0, 0.0, 'S0', 'Chapter two', '[]', 0, 0, 'mixed'),"
          "(30, 'redacted', 0, 0.0, 6.0, 'S0', 'Call me at 555 1234', '[]', 0, 0, 'mixed'),"
          "(31, 'redacted', 1, 6.0, 12.0, 'S0', 'Thanks Dana', '[]', 0, 0, 'mixed');"
          "INSERT INTO highlights (job_id, segment_id, start_char, end_char, color, note, "
          "created_at) VALUES ('talk', 10, 0, 5, 'yellow', 'greeting', 500), "
          "('talk', 11, 0, 7, 'green', NULL, 600);"
          "INSERT INTO meeting_notes (job_id, content_md, created_at, updated_at) VALUES "
          "('talk', '\n# Minutes\n', 1, 1);"
          "INSERT INTO vocabulary (term, kind, scope_kind, scope_id, variants, added_at, "
          "added_from_job_id) VALUES ('Kenobi', 'proper_noun', 'job', 'talk', '[\"Kenobee\"]', 5, "
          "'talk'), ('Acme', 'jargon', 'folder', 'f2', '[]', 5, NULL);"
          "INSERT INTO document_chunks (segment_id, page, byte_start, byte_end, heading) VALUES "
          "(20, 1, 0, 11, 'Intro'), (21, NULL, 12, 23, NULL);"
          "INSERT INTO redactions (job_id, segment_id, start_char, end_char, start_ms, end_ms, "
          "entity_type, user_confirmed) VALUES ('redacted', 30, 11, 19, 2000, 4000, 'phone', 1), "
          "('redacted', 31, 7, 11, 8000, 9000, 'person', 0);"
          "INSERT INTO segment_translations (segment_id, target_lang, text, edited, edit_version, "
          "created_at, updated_at) VALUES (30, 'de', 'Ruf mich an', 1, 1, 10, 20), "
          "(31, 'de', 'Danke Dana', 0, 0, 10, 10), (30, 'fr', 'Appelle-moi', 0, 0, 11, 11);");
}

void make_zip(const fs::path& path,
              const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, content] : entries) {
    void* copy = std::malloc(content.size() + 1);
    std::memcpy(copy, content.data(), content.size());
    zip_source_t* source = zip_source_buffer(zip, copy, content.size(), 1);
    ASSERT_GE(zip_file_add(zip, name.c_str(), source, 0), 0) << name;
  }
  ASSERT_EQ(zip_close(zip), 0);
}

std::string manifest_json(const std::string& projects_json) {
  return R"({"format":"tolvanmere-project-bundle","format_version":1,"projects":)" + projects_json +
         "}";
}

std::string minimal_project(const std::string& job_id, const std::string& original_path) {
  return R"({"job_id":")" + job_id + R"(","job":{"name":"Hostile","original_path":")" +
         original_path +
         R"("},"segments":[{"id":1,"position":0,"start_seconds":0,"end_seconds":1,"speaker_key":"S0","text":"hi"}]})";
}

std::vector<fs::path> files_below(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  return files;
}

std::string integrity(db::DbState& db) {
  auto checked = db.with_lock([&](db::Connection& conn) -> Result<std::string> {
    auto stmt = conn.prepare("PRAGMA integrity_check");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    std::string result = stmt->get_text(0);
    auto keys = conn.prepare("PRAGMA foreign_key_check");
    if (!keys) return fail(keys.error());
    auto broken = keys->step();
    if (!broken) return fail(broken.error());
    if (*broken) result += " but a foreign key is broken in " + keys->get_text(0);
    return result;
  });
  return checked ? *checked : checked.error();
}

}  // namespace tolvanmere::testing
