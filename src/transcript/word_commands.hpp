#pragma once
// Body of the command that finds the word spoken at a point of a job's media, with the segment
// that holds it: answered from the stored segments and their words alone, no audio is read.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "db/db_state.hpp"
#include "db/segments.hpp"
#include "util/json_record.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace tolvanmere::transcript {

struct GetWordAtRequest {
  std::string job_id;
  double t_seconds = 0;
};

util::json_strict::Decoded<GetWordAtRequest> read_get_word_at_request(
    const util::json_strict::Value& value);

struct WordAt {
  std::optional<db::Word> word;
  std::optional<std::int64_t> segment_id;
  std::optional<double> segment_start_s;
  std::optional<double> segment_end_s;
  std::optional<std::string> speaker_key;
};
TOLVANMERE_JSON_RECORD(WordAt, (word, db::write_word_json), segment_id, segment_start_s,
                       segment_end_s, speaker_key)

// The segment whose span holds the time (within a millisecond), and in it the word that spans
// it, else the only word, else the word whose midpoint is nearest; all absent when no segment
// holds the time.
asio::awaitable<Result<WordAt>> get_word_at(std::shared_ptr<db::DbState> db,
                                            GetWordAtRequest request);

}  // namespace tolvanmere::transcript
