#pragma once
// A job's transcript segments as typed rows, and the timed words each segment keeps in its
// `words_json` column.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

// One recognised word; times in seconds from the start of the media.
struct Word {
  std::string word;
  double start = 0;
  double end = 0;
  std::optional<double> confidence;
};
TOLVANMERE_JSON_RECORD(Word, word, start, end, confidence)

// The words of a `words_json` text in stored order. A word is an object with `word` (text),
// `start` and `end` (numbers) and an optional `confidence` (number or null); unknown keys are
// passed over. Fails with the reader's text, naming the element, on malformed JSON, a value
// that is not a list of words, or a word with a missing or mistyped field.
Result<std::vector<Word>> parse_words_json(std::string_view text);

// {word, start, end, confidence} in that order; confidence null when absent.
nlohmann::ordered_json write_word_json(const Word& word);

// The stored `words_json` text: a compact list of those objects. Numbers are the shortest
// decimals that read back as the same double, plain from 0.00001 up to below 1e16 (an integral
// value keeps ".0": 3.0) and in exponent form outside (1e-6, 1.5e+16); a value that is not
// finite, like an absent confidence, is null.
std::string words_json_text(const std::vector<Word>& words);
// One number of that text.
std::string word_number_text(double value);

struct SegmentRow {
  std::int64_t id = 0;
  std::string job_id;
  std::int64_t position = 0;
  double start_seconds = 0;
  double end_seconds = 0;
  std::string speaker_key;
  std::string speaker;  // the speaker's display name, else the key
  std::string text;
  bool edited = false;
  std::string words_json;
  std::int64_t edit_version = 0;
  std::string source;
};

// Every segment of the job ordered by position; a job without segments (or no such job) gives
// an empty list. Texts: "prepare list_segments: ", "query list_segments: ", "decode
// list_segments row: ". Runs on a connection whose mutex the caller holds.
Result<std::vector<SegmentRow>> load_job_segments(Connection& conn, std::string_view job_id);

}  // namespace tolvanmere::db
