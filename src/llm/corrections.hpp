#pragma once
// Settling the analysis's suggestions: a correction accepted into the transcript (text and timed
// words, through the segment editor's own write) or dismissed for good, and a proposed speaker
// name accepted as the speaker's display name or dropped. Each operation runs on a connection
// whose mutex the caller holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/segments.hpp"
#include "db/sqlite.hpp"
#include "util/json_record.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace tolvanmere::llm {

// Byte ranges of `needle` in `text`, leftmost and never overlapping, compared under Unicode simple
// case folding, each with a word boundary before and after it (word characters: alphabetic,
// marks, decimal digits, connector punctuation, join controls).
std::vector<std::pair<std::size_t, std::size_t>> find_whole_word_matches(std::string_view text,
                                                                         std::string_view needle);

// The correction in the letter case of the matched text: unchanged after a lower-case first
// letter, all capitals after an all-capital match, a capital first letter after a capitalised one.
std::string adapt_case(std::string_view matched, std::string_view correction);

struct Replacement {
  std::size_t begin = 0;  // bytes of the old text
  std::size_t end = 0;
  std::string text;
};

// The segment's words after `replacements` of its text: the words under a replaced span take the
// new text (one word per new token when the counts agree, else the span's time shared out), and
// every other word stays as it was, times included.
std::vector<db::Word> rewrite_words(const std::vector<db::Word>& words, std::string_view old_text,
                                    const std::vector<Replacement>& replacements);

struct AcceptCorrectionRequest {
  std::string job_id;
  std::string original;
  std::string correction;
  bool add_to_vocab = false;
  // The occurrence the suggestion points at; without a segment every occurrence is replaced.
  std::optional<std::int64_t> example_segment_id;
  std::optional<std::int64_t> segment_edit_version;
  std::string example_excerpt;
  bool replace_all = false;
};

struct DismissCorrectionRequest {
  std::string job_id;
  std::string original;
};

struct SpeakerLabelRequest {
  std::string job_id;
  std::string speaker_key;
  std::string proposed_name;  // only for accepting
};

util::json_strict::Decoded<AcceptCorrectionRequest> read_accept_correction_request(
    const util::json_strict::Value& v);
util::json_strict::Decoded<DismissCorrectionRequest> read_dismiss_correction_request(
    const util::json_strict::Value& v);
util::json_strict::Decoded<SpeakerLabelRequest> read_accept_speaker_request(
    const util::json_strict::Value& v);
util::json_strict::Decoded<SpeakerLabelRequest> read_dismiss_speaker_request(
    const util::json_strict::Value& v);

struct AcceptCorrectionReply {
  std::uint32_t segments_modified = 0;
  std::optional<std::int64_t> vocabulary_id;
};
TOLVANMERE_JSON_RECORD(AcceptCorrectionReply, segments_modified, vocabulary_id)

// "original is empty", "correction is empty", "correction must differ from original".
Status check_accept_correction(const AcceptCorrectionRequest& request);

// In one transaction: the segments, the vocabulary term when asked, and the pending list without
// every entry of the same original. A suggestion whose segment has changed since it was made, or
// that was applied already, changes nothing.
Result<AcceptCorrectionReply> accept_correction_tx(db::Connection& conn,
                                                   const AcceptCorrectionRequest& request,
                                                   std::int64_t now_seconds);
Status dismiss_correction_tx(db::Connection& conn, const DismissCorrectionRequest& request);

// "update speaker display name {key}: {cause}"
Status upsert_speaker_display_name(db::Connection& conn, std::string_view job_id,
                                   std::string_view speaker_key, std::string_view display_name);
Status remove_speaker_suggestions(db::Connection& conn, std::string_view job_id,
                                  std::string_view speaker_key);

}  // namespace tolvanmere::llm
