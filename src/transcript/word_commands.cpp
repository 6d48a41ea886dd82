// The word spoken at a point of a job's media, with the segment that holds it: answered from the
// stored segments and their words alone, no audio is read.
#include "transcript/word_commands.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/db_state.hpp"
#include "db/segments.hpp"
#include "util/json_record.hpp"
#include "util/log.hpp"

namespace tolvanmere::transcript {
namespace {

namespace js = util::json_strict;

// A time matches a segment or a word when it lies within this many seconds of its span.
constexpr double kTolerance = 0.001;

// False for a NaN time: it matches nothing.
bool within(double t, double start, double end) {
  return start - kTolerance <= t && t <= end + kTolerance;
}

// A segment whose words cannot be read still answers with its own keys; the damaged row is
// logged so that it does not go unnoticed.
std::vector<db::Word> words_of(const db::SegmentRow& segment) {
  if (segment.words_json.empty()) return {};
  auto words = db::parse_words_json(segment.words_json);
  if (words) return std::move(*words);
  log::warn(log::kAppTarget, "segment words_json does not parse; answering without a word",
            {{"job_id", segment.job_id},
             {"segment_id", std::to_string(segment.id)},
             {"error", words.error().text()}});
  return {};
}

// The first word that spans t; else the only word; else the word whose midpoint is nearest,
// the earlier one on a tie.
const db::Word* choose_word(std::span<const db::Word> words, double t) {
  for (const db::Word& word : words) {
    if (within(t, word.start, word.end)) return &word;
  }
  if (words.size() == 1) return &words.front();
  const db::Word* nearest = nullptr;
  double best = 0;
  for (const db::Word& word : words) {
    const double distance = std::abs((word.start + word.end) / 2 - t);
    if (!nearest || distance < best) {
      nearest = &word;
      best = distance;
    }
  }
  return nearest;
}

WordAt word_at(std::span<const db::SegmentRow> segments, double t) {
  auto hit = std::find_if(segments.begin(), segments.end(), [t](const db::SegmentRow& segment) {
    return within(t, segment.start_seconds, segment.end_seconds);
  });
  if (hit == segments.end()) return {};
  WordAt reply;
  reply.segment_id = hit->id;
  reply.segment_start_s = hit->start_seconds;
  reply.segment_end_s = hit->end_seconds;
  reply.speaker_key = hit->speaker_key;
  const std::vector<db::Word> words = words_of(*hit);
  if (const db::Word* word = choose_word(words, t)) reply.word = *word;
  return reply;
}

}  // namespace

js::Decoded<GetWordAtRequest> read_get_word_at_request(const js::Value& value) {
  using R = GetWordAtRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, true),
      js::field("t_seconds", &R::t_seconds, js::read_f64, true),
  };
  return js::read_record<R>(value, {"struct GetWordAtRequest"}, fields, R{});
}

asio::awaitable<Result<WordAt>> get_word_at(std::shared_ptr<db::DbState> db,
                                            GetWordAtRequest request) {
  auto task = [request = std::move(request)](db::Connection& conn) -> Result<WordAt> {
    auto segments = TRY(db::load_job_segments(conn, request.job_id));
    return word_at(segments, request.t_seconds);
  };
  co_return co_await db->run("get_word_at", std::move(task));
}

}  // namespace tolvanmere::transcript
