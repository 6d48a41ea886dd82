#pragma once
// One paragraph of a transcript on its way to the `segments` table, as every pipeline builds it,
// the paragraph reflow regroups it and the segment writer stores it.
#include <string>
#include <vector>

#include "db/segments.hpp"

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

}  // namespace tolvanmere::transcript
