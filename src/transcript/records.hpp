#pragma once
// The records both speech engines produce and that every consumer of recognised speech reads.
// Plain values: they own their texts and lists and may move between threads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/segments.hpp"
#include "util/json_record.hpp"

namespace tolvanmere::transcript {

// The system's one word record: text with attached punctuation, start and end in seconds from
// the start of the samples, confidence always present for words an engine produced.
using Word = db::Word;

struct SttSegment {
  std::string text;         // trimmed of surrounding white space
  std::vector<Word> words;  // in time order; may be empty
  double start = 0;
  double end = 0;
};
TOLVANMERE_JSON_RECORD(SttSegment, text, words, start, end)

struct SttTranscript {
  std::uint64_t elapsed_ms = 0;
  std::string model_id;
  std::vector<SttSegment> segments;
  std::string text;
  std::string language = "auto";
  bool truncated = false;
  bool gpu_enabled = true;
};
TOLVANMERE_JSON_RECORD(SttTranscript, elapsed_ms, model_id, segments, text, language, truncated,
                       gpu_enabled)

// What the caller knows about the language of the audio; "auto" counts as absent.
struct LanguageChoice {
  std::optional<std::string> picked;
  std::optional<std::string> previous;
};

// The user's vocabulary in the form an engine can use; each engine ignores the other's kind.
struct VocabularyPrompt {
  std::string text;  // Whisper's initial prompt
};
struct VocabularyHotwords {
  std::vector<std::string> terms;  // Parakeet's boosted terms
};
using VocabularyHint = std::variant<std::monostate, VocabularyPrompt, VocabularyHotwords>;

// {word, start, end, confidence}; confidence null when absent: the word record's own form.
using db::to_json;

}  // namespace tolvanmere::transcript
