#pragma once
// Word boundaries by the default rules of Unicode Standard Annex #29, without tailoring and
// without dictionaries, over ICU's Word_Break property. The interface carries the same rules
// over a table made from the same property, so both sides cut every text alike.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvanmere::pii {

// The pieces of a UTF-8 text between consecutive word boundaries, as byte ranges.
std::vector<std::pair<std::size_t, std::size_t>> word_pieces(std::string_view text);

// The words every privacy path reads a text in, as byte ranges: the word pieces with a letter or
// number, parted again where the word rules join two words a name can be written across (a
// connector "_", a full stop, a colon, white space: "Åse_Lund.jpg", "Slutt.Åse", "Navn:Åse"),
// and an elided article or preposition (l', d’, dell') split from the word after it. The mention
// sweep, the placement of redaction spans and the coding of text sent out all cut text here, so
// no two of them can read one name differently.
std::vector<std::pair<std::size_t, std::size_t>> matching_words(std::string_view text);

// Where a name found in a text may begin and end: at the edges of its matching words and at the
// word boundaries, and at either edge of a run of format characters (Cf) that stands at one. Rule
// WB4 joins a bidi or other format mark to the letter before it ("Berg" + U+200E), which must not
// hide the end of the name. Byte offsets; the text must outlive the table.
class WordBounds {
 public:
  explicit WordBounds(std::string_view text);
  bool at(std::size_t byte) const { return byte < boundary_.size() && boundary_[byte]; }
  // Whether [start, end) is whole words: it starts on a boundary and ends on one, or before a
  // possessive ending ("Berg's", "Berg’s") or a name's ending ("Lundille", "Bergs") that joins
  // the name to one word.
  bool whole(std::size_t start, std::size_t end) const;

 private:
  std::string_view text_;
  std::vector<bool> boundary_;
};

// The property table the interface's segmenter reads: the non-Other Word_Break ranges and the
// Extended_Pictographic ranges, the characters that part matching words and the endings of
// names, written as a TypeScript module.
std::string word_break_table_module();

}  // namespace tolvanmere::pii
