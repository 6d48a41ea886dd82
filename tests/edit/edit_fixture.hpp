#pragma once
// A real library with two jobs, and short ways to store segments, speakers and highlights and to
// call the editing commands by name as the interface does.
#include <gtest/gtest.h>

#include <string>

#include "commands/library_fixture.hpp"

namespace tolvanmere::testing {

class EditFixture : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    for (const char* id : {"a", "b"}) {
      exec(std::string("INSERT INTO jobs (id, name, original_path, language, "
                       "diarization_enabled, max_speakers, status, created_at, updated_at, "
                       "metadata_json) VALUES ('") +
           id + "', 'n', '/m/" + id + ".wav', 'auto', 0, 0, 'done', 1, 2, '{}')");
    }
  }

  static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
      out += c;
      if (c == '\'') out += '\'';
    }
    return out + "'";
  }

  void segment(int id, const std::string& job, int position, const std::string& text,
               const std::string& speaker = "SPEAKER_00", const std::string& source = "mixed",
               int version = 0, double start = 0, double end = 1) {
    exec(
        "INSERT INTO segments (id, job_id, position, start_seconds, end_seconds, speaker_key, "
        "text, words_json, edit_version, source) VALUES (" +
        std::to_string(id) + ", " + quoted(job) + ", " + std::to_string(position) + ", " +
        std::to_string(start) + ", " + std::to_string(end) + ", " + quoted(speaker) + ", " +
        quoted(text) + ", '[]', " + std::to_string(version) + ", " + quoted(source) + ")");
  }

  void speaker(const std::string& job, const std::string& key, const std::string& name,
               const std::string& color = "") {
    exec("INSERT INTO speakers (job_id, speaker_key, display_name, color) VALUES (" + quoted(job) +
         ", " + quoted(key) + ", " + quoted(name) + ", " +
         (color.empty() ? std::string("NULL") : quoted(color)) + ")");
  }

  void highlight(int id, const std::string& job, int segment_id, int start, int end,
                 const std::string& color = "#fef08a", const std::string& note = "",
                 int created_at = 100) {
    exec(
        "INSERT INTO highlights (id, job_id, segment_id, start_char, end_char, color, note, "
        "created_at) VALUES (" +
        std::to_string(id) + ", " + quoted(job) + ", " + std::to_string(segment_id) + ", " +
        std::to_string(start) + ", " + std::to_string(end) + ", " + quoted(color) + ", " +
        (note.empty() ? std::string("NULL") : quoted(note)) + ", " + std::to_string(created_at) +
        ")");
  }

  Result<Json> call(const std::string& command, Json request) {
    return invoke(command, {{"request", std::move(request)}});
  }

  // The error text of a call that must fail.
  std::string error_of(const std::string& command, Json request) {
    auto reply = call(command, std::move(request));
    EXPECT_FALSE(reply) << command << " succeeded: " << (reply ? reply->dump() : "");
    return reply ? "" : reply.error();
  }

  // A segment's stored row as "position|text|words_json|edited|edit_version|source".
  std::string segment_row(int id) {
    return value(
        "SELECT position || '|' || text || '|' || words_json || '|' || edited || '|' || "
        "edit_version || '|' || source FROM segments WHERE id = " +
        std::to_string(id));
  }

  // A job's segments in position order as "position:text".
  std::vector<std::string> layout(const std::string& job) {
    return rows("SELECT position || ':' || text FROM segments WHERE job_id = " + quoted(job) +
                " ORDER BY position, id");
  }

  // A job's highlights as "segment_id:start-end:color:note:created_at", ordered.
  std::vector<std::string> highlights(const std::string& job) {
    return rows(
        "SELECT segment_id || ':' || start_char || '-' || end_char || ':' || color || ':' || "
        "COALESCE(note, 'NULL') || ':' || created_at FROM highlights WHERE job_id = " +
        quoted(job) + " ORDER BY segment_id, start_char, id");
  }
};

}  // namespace tolvanmere::testing
