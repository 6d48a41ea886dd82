#pragma once
// Paragraph reflow: cuts long transcript segments into paragraphs at sentence ends by the job's
// paragraph style. It only ever splits: no word is changed, moved to another speaker, added or
// dropped, and segments and words keep their order.
#include <cstddef>
#include <string_view>
#include <vector>

#include "models/paragraph_style.hpp"
#include "transcript/segment.hpp"

namespace tolvanmere::paragraphs {

using transcript::TranscriptSegment;
using transcript::Word;

// The limits of a cutting style, counted in characters (Unicode scalar values).
struct ReflowLimits {
  std::size_t split_over_chars = 0;  // only longer texts are cut
  std::size_t min_piece_chars = 0;   // from the previous cut to the next paragraph's first word
  std::size_t min_rest_chars = 0;    // from that word to the end of the text
};

// Sentence: 0, 0, 0. Balanced: 400, 350, 80. Speaker cuts nothing (all limits unused).
ReflowLimits reflow_limits(models::ParagraphStyle style);

// A word of a segment found in its text: its index in `words` and its byte span in `text`.
struct LocatedWord {
  std::size_t index = 0;
  std::size_t start = 0;
  std::size_t end = 0;

  bool operator==(const LocatedWord&) const = default;
};

// Finds the words in the text with one forward cursor: exact bytes first, then the lower-case
// form, then the word without its trailing punctuation. Words not found are left out.
std::vector<LocatedWord> map_words_to_text(std::string_view text, const std::vector<Word>& words);

// The list regrouped into paragraphs; with style speaker the list comes back unchanged. Never
// fails and keeps no state, so it runs on any thread.
std::vector<TranscriptSegment> reflow_segments(std::vector<TranscriptSegment> segments,
                                               models::ParagraphStyle style);

}  // namespace tolvanmere::paragraphs
