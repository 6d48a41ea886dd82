/*
 * Turns recognised speech into JSON from the top down: the transcript writer calls the segment
 * writer, which calls the word writer, which delegates to the db module. Keys come out in the
 * order assigned here, since ordered_json keeps insertion order.
 */
#include "transcript/records.hpp"

namespace tolvanmere::transcript {

nlohmann::ordered_json to_json(const Word& word) {
  return db::write_word_json(word);
}

nlohmann::ordered_json to_json(const SttSegment& segment) {
  // Starting as an array makes a segment without words give [] and not null.
  nlohmann::ordered_json words = nlohmann::ordered_json::array();
  for (const Word& word : segment.words) words.push_back(to_json(word));
  nlohmann::ordered_json out;
  out["text"] = segment.text;
  out["words"] = std::move(words);
  out["start"] = segment.start;
  out["end"] = segment.end;
  return out;
}

nlohmann::ordered_json to_json(const SttTranscript& transcript) {
  nlohmann::ordered_json segments = nlohmann::ordered_json::array();
  for (const SttSegment& segment : transcript.segments) segments.push_back(to_json(segment));
  nlohmann::ordered_json out;
  out["elapsed_ms"] = transcript.elapsed_ms;
  out["model_id"] = transcript.model_id;
  out["segments"] = std::move(segments);
  out["text"] = transcript.text;
  out["language"] = transcript.language;
  out["truncated"] = transcript.truncated;
  out["gpu_enabled"] = transcript.gpu_enabled;
  return out;
}

}  // namespace tolvanmere::transcript
