#pragma once
// Finding a text in another whatever the letter case, with ranges in the other text's own bytes.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvanmere::util {

// The caseless form of one character, without context or language tailoring: its lower-case
// mapping, upper-cased, lower-cased again. "ß" and "SS" both give "ss", "Σ" and "ς" give "σ",
// "ı", "İ" and "I" give "i". Every comparison of texts whatever their case uses this one rule.
std::u32string caseless_form(char32_t c);

// The text in Unicode's composed form (NFC): "A" and a combining ring become "Å", as macOS
// writes names decomposed and most other programs composed. Invalid UTF-8 is returned as it is.
std::string composed_form(std::string_view text);

// UTF-8 text prepared for finding other texts in it whatever their letter case. Both sides are
// compared in Unicode full case folding (ICU, default mappings), so "STRASSE" finds "Straße" and
// "ΣΟΦΟΣ" finds "σοφος" with its final sigma. The dotted and dotless i of Turkish (İ, ı) meet
// the plain i, so a Turkish name upper-cased either way is found. A hit always covers whole
// characters of the text, and its range is given in the text's own bytes, however folding
// changed the length of the characters before or inside it.
class CaselessText {
 public:
  explicit CaselessText(std::string_view text);
  // The byte ranges of the text whose folded form equals the folded `needle`, by start; hits
  // may overlap. An empty needle finds nothing.
  std::vector<std::pair<std::size_t, std::size_t>> find_all(std::string_view needle) const;

  // The folded form the comparison uses.
  static std::string fold(std::string_view text);

 private:
  std::string folded_;
  // For each byte offset of the folded text (and its end): the byte offset in the text where
  // the character whose folded form starts there begins, else npos.
  std::vector<std::size_t> boundary_;
};

}  // namespace tolvanmere::util
