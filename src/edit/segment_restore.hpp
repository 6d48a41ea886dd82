#pragma once
// Puts back segments that a deletion across segments removed, as the undo of that deletion: the
// head takes its old text, words and end again and the removed segments return after it with
// their texts, words, times and speakers, in one transaction. Runs on a connection whose mutex
// the caller holds.
#include <cstdint>
#include <string>
#include <vector>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::edit {

struct RestoredSegment {
  std::string text;
  std::string words_json;
  double start_seconds = 0;
  double end_seconds = 0;
  std::string speaker_key;
};

struct RestoreSegmentsRequest {
  std::string job_id;
  std::int64_t head_id = 0;
  std::string head_text;
  std::string head_words_json;
  double head_end_seconds = 0;
  std::vector<RestoredSegment> restored;
};

struct RestoredIds {
  std::int64_t head_edit_version = 0;
  std::vector<std::int64_t> ids;
};

// The restored segments take the head's meeting channel; every one of them is stored or none.
Result<RestoredIds> restore_segments_tx(db::Connection& conn, const RestoreSegmentsRequest& r);

}  // namespace tolvanmere::edit
