#pragma once
// One paragraph of a transcript on its way to the `segments` table, as every pipeline builds it,
// the paragraph reflow regroups it and the segment writer stores it.
#include <string>
#include <string_view>
#include <vector>

#include "db/segments.hpp"
#include "db/transcript_writes.hpp"

namespace tolvanmere::transcript {

using Word = db::Word;

struct TranscriptSegment {
  std::string speaker_key;  // "SPEAKER_00", "SPEAKER_??", "SPEAKER_ME", ...
  std::string text;
  std::vector<Word> words;       // in transcript order; may be empty
  std::string source = "mixed";  // "local", "remote" or "mixed"
  double start = 0;
  double end = 0;

  bool operator==(const TranscriptSegment&) const = default;
};

// The rows of `segments` for the segment writer, with positions 0, 1, ... in list order.
std::vector<db::NewSegment> segment_rows(const std::vector<TranscriptSegment>& segments);

// "You" for "SPEAKER_ME", "Speaker 1" for "SPEAKER_??", "Speaker {n+1}" for "SPEAKER_{n}", else
// the key itself.
std::string default_speaker_label(std::string_view speaker_key);

}  // namespace tolvanmere::transcript
