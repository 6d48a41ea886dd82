/*
 * Turns a model id into the settings for a run, and folds one chunk's recognised segments into a
 * transcript record. The record takes its speaker and times from the chunk, not from the words
 * heard in it.
 */
#include "pipeline/audio_types.hpp"

#include "models/catalogue.hpp"
#include "pipeline/chunk_packing.hpp"
#include "util/text.hpp"
#include "util/word_spacing.hpp"

namespace tolvanmere::pipeline {

EngineProfile engine_profile_for(std::string_view model_id) {
  EngineProfile profile;
  // Any id not recognised as Parakeet gets the Whisper settings. The branches fill different
  // fields, so a Parakeet profile keeps `window_s` at 0 and each of its chunks becomes a window of
  // its own.
  if (models::is_parakeet_model_id(model_id)) {
    std::vector<std::string> codes;
    for (auto code : models::parakeet_language_list()) codes.emplace_back(code);
    profile.languages = std::move(codes);
    profile.parakeet_hints = true;
    profile.fixed_windows = true;
  } else {
    profile.carry_language = true;
    profile.recover_opening = true;
    profile.window_s = kWhisperWindowSeconds;
  }
  return profile;
}

ChunkTranscript make_chunk_transcript(const AsrChunk& chunk,
                                      std::vector<transcript::SttSegment> segments,
                                      std::string language) {
  ChunkTranscript out;
  // Text and words are gathered here, before `segments` is moved into the result.
  for (const auto& segment : segments) {
    util::push_word_with_space(out.text, util::trim_unicode_space(segment.text));
    out.words.insert(out.words.end(), segment.words.begin(), segment.words.end());
  }
  out.segments = std::move(segments);
  out.language = std::move(language);
  out.speaker = chunk.speaker;
  out.start_s = chunk.start_s;
  out.end_s = chunk.end_s;
  out.span_count = chunk.span_count;
  return out;
}

}  // namespace tolvanmere::pipeline
