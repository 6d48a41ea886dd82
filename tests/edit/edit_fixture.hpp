/*
 * Seeds a library with the finished jobs a and b, then lets a test insert rows, run a command and
 * compare what is stored as short strings. Inserts go through lib() and not through a command, so
 * a test can start from versions, sources or offsets of its choosing. A derived SetUp calls this
 * one first, so that the jobs exist before rows name them.
 */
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
    for (const char* id : {"a", "b"}) lib().finished_job(id);
  }

  void segment(int id, const std::string& job, int position, const std::string& text,
               const std::string& speaker = "SPEAKER_00", const std::string& source = "mixed",
               int version = 0, double start = 0, double end = 1) {
    // The edited flag is not set here, so a test that needs an edited row updates it afterwards.
    lib().segment(job, text,
                  {{"id", id},
                   {"position", position},
                   {"start_seconds", start},
                   {"end_seconds", end},
                   {"speaker_key", speaker},
                   {"words_json", "[]"},
                   {"edit_version", version},
                   {"source", source}});
  }

  void speaker(const std::string& job, const std::string& key, const std::string& name,
               const std::string& color = "") {
    // An empty colour is stored as NULL, not as an empty string.
    lib().speaker(job, key, name,
                  {{"color", color.empty() ? db::Value(nullptr) : db::Value(color)}});
  }

  void highlight(int id, const std::string& job, int segment_id, int start, int end,
                 const std::string& color = "#fef08a", const std::string& note = "",
                 int created_at = 100) {
    // Offsets go in as given, unchecked against the segment's text; an empty note becomes NULL,
    // which the read-backs print as the word NULL.
    lib().insert("highlights", {{"id", id},
                                {"job_id", job},
                                {"segment_id", segment_id},
                                {"start_char", start},
                                {"end_char", end},
                                {"color", color},
                                {"note", note.empty() ? db::Value(nullptr) : db::Value(note)},
                                {"created_at", created_at}});
  }

  Result<Json> call(const std::string& command, Json request) {
    return invoke(command, {{"request", std::move(request)}});
  }

  // The error text of a call that must fail.
  std::string error_of(const std::string& command, Json request) {
    auto reply = call(command, std::move(request));
    // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT; the empty
    // string returned on success makes the caller's comparison fail as well.
    EXPECT_FALSE(reply) << command << " succeeded: " << (reply ? reply->dump() : "");
    return reply ? "" : reply.error().text();
  }

  // A segment's stored row as "position|text|words_json|edited|edit_version|source".
  std::string segment_row(int id) {
    return lib().value("segments",
                       "{position}|{text}|{words_json}|{edited}|{edit_version}|{source}",
                       {{"id", id}});
  }

  // A job's segments in position order as "position:text".
  std::vector<std::string> layout(const std::string& job) {
    // The id breaks ties, so two segments sharing a position still come out in a fixed order.
    return lib().rows("segments", "{position}:{text}", {{"job_id", job}}, "position, id");
  }

  // A job's highlights as "segment_id:start-end:color:note:created_at", ordered.
  std::vector<std::string> highlights(const std::string& job) {
    return lib().rows("highlights",
                      "{segment_id}:{start_char}-{end_char}:{color}:{note}:{created_at}",
                      {{"job_id", job}}, "segment_id, start_char, id");
  }
};

}  // namespace tolvanmere::testing
